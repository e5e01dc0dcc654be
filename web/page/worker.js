'use strict';
// The page's worker: every byte of work happens here, so that the page stays
// responsive. The build puts the codec module, codec.js and fflate before
// this text (createTavolModule, createCodec and fflate are globals), and the
// page starts it from a Blob URL.
//
// Messages in: {id, op, ...}; out: {id, type: 'progress', done, total},
// {id, type: 'result', ...} or {id, type: 'error', message}, and once
// {type: 'ready', version} or {type: 'failed', message}. Every job names its
// File (or Files) and reads it afresh, so that the worker keeps nothing
// between jobs: a page that has opened many files holds only their File
// objects. Results carry Blobs, made here, so the page never copies the
// bytes. Every result says how long the codec call took (codecMs), the
// whole job in the worker (workerMs), and how big the module's memory is
// (moduleBytes).

let codec = null;
let ready = null;

function now() {
  return performance.now();
}

function progressReporter(id) {
  let last = 0;
  return (done, total) => {
    const t = now();
    if (t - last < 40 && done < total) return;
    last = t;
    postMessage({id, type: 'progress', done, total});
  };
}

// Typed as bytes: a browser that guessed text would add ".txt" to the name.
function bytesBlob(parts) {
  return new Blob(parts, {type: 'application/octet-stream'});
}

function timed(fn) {
  const start = now();
  const value = fn();
  return {value, ms: now() - start};
}

function looksLikeZip(name, bytes) {
  const signature = bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b &&
                    bytes[2] === 0x03 && bytes[3] === 0x04;
  return signature || /\.zip$/i.test(name);
}

// The most a folder's files may take together for the page to pack them:
// the module holds them and the bank made of them in its 4 GB. A .zip is
// inflated only after its directory says its files fit, so that a small
// .zip that inflates to gigabytes is refused, never inflated.
const folderLimit = 2 ** 31;

// The entries of a .zip, from its directory alone (nothing is inflated):
// [{path, size}], size as inflated.
function zipEntries(bytes) {
  const entries = [];
  fflate.unzipSync(bytes, {filter: (e) => {
    entries.push({path: e.name, size: e.originalSize});
    return false;
  }});
  return entries;
}

// The folders of a .zip that hold a tavol.json: {folder, names} each, the
// folder '' for the top level.
function unpackFolders(entries) {
  const folders = new Map();
  for (const {path} of entries) {
    if (path.endsWith('/')) continue;
    const cut = path.lastIndexOf('/');
    const folder = cut < 0 ? '' : path.slice(0, cut);
    if (!folders.has(folder)) folders.set(folder, []);
    folders.get(folder).push(path.slice(cut + 1));
  }
  const found = [];
  for (const [folder, names] of folders) {
    if (names.includes('tavol.json')) found.push({folder, names: names.sort()});
  }
  return found.sort((a, b) => a.folder.localeCompare(b.folder));
}

// The module's memory at its largest: a larger file cannot be worked on,
// and is refused before the browser is asked to read it. Past 2 GiB the
// browser may refuse to read a file at once, in words about permissions.
const moduleLimit = 4294901760;
function tooBig(file) {
  return new Error('it is ' + file.size + ' bytes, more than the page can hold at once');
}

async function fileBytes(file) {
  if (file.size > moduleLimit) throw tooBig(file);
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (err) {
    throw file.size > 2 ** 31 ? tooBig(file) : err;
  }
}

function openZip(bytes) {
  let entries;
  try {
    entries = zipEntries(bytes);
  } catch (err) {
    return {ok: false, why: 'not a .zip that can be read: ' + err.message};
  }
  const folders = unpackFolders(entries);
  if (folders.length === 0) return {ok: false, why: 'no tavol.json in it'};
  return {ok: true, folders: folders.map((f) => ({folder: f.folder, count: f.names.length}))};
}

async function open(msg) {
  const bytes = await fileBytes(msg.file);
  const info = {size: bytes.length};
  const t = now();
  if (looksLikeZip(msg.file.name, bytes)) {
    info.zip = openZip(bytes);
    if (info.zip.ok) return {info, codecMs: 0};
  }
  info.bank = codec.listBank(bytes, msg.file.name);
  info.check = codec.check(bytes);
  return {info, codecMs: now() - t};
}

async function decodePiece(msg) {
  const piece = await fileBytes(msg.file.slice(msg.offset, msg.offset + msg.size));
  const out = timed(() => codec.decode(piece, progressReporter(msg.id)));
  return {blob: bytesBlob([out.value]), size: out.value.length, codecMs: out.ms};
}

async function decodeFile(msg) {
  const bytes = await fileBytes(msg.file);
  const out = timed(() => codec.decode(bytes, progressReporter(msg.id)));
  return {blob: bytesBlob([out.value]), size: out.value.length, codecMs: out.ms};
}

async function encodeFile(msg) {
  const bytes = await fileBytes(msg.file);
  const report = progressReporter(msg.id);
  const out = timed(() => codec.encode(bytes, {classic: msg.classic}, report));
  return {blob: bytesBlob([out.value]), size: out.value.length, codecMs: out.ms};
}

// Whether a compressed piece of the manifest was made by no encoder of
// tavol: only the bank holds its stored bytes then.
function madeByNone(files) {
  const manifest = JSON.parse(new TextDecoder().decode(files.find((f) => f.name === 'tavol.json').data));
  return manifest.pieces.some((p) => p.compressed && p.encoder === null);
}

// The folder that `tavol unpack` makes, as one .zip; stored, not deflated:
// compressed pieces are small already, and storing keeps a large bank quick.
// Where a piece was made by no encoder of tavol, the bank goes beside the
// folder, as tavol unpack leaves it, for the .zip to pack back to it.
async function zipBank(msg) {
  const bytes = await fileBytes(msg.file);
  const out = timed(() => codec.unpack(bytes, msg.name));
  const tree = {};
  for (const file of out.value.files) tree[file.name] = file.data;
  const top = {[out.value.folder]: tree};
  if (madeByNone(out.value.files)) top[msg.name] = bytes;
  const zipped = fflate.zipSync(top, {level: 0});
  return {blob: bytesBlob([zipped]), size: zipped.length, folder: out.value.folder,
          codecMs: out.ms};
}

// The bank's name in a folder's manifest, if it can be read: the bank
// beside the folder is looked for under it (the codec says what is wrong
// with a manifest that cannot be read).
function manifestBankName(files) {
  const manifest = files.find((f) => f.name === 'tavol.json');
  try {
    const name = JSON.parse(new TextDecoder().decode(manifest.data)).bank.name;
    return typeof name === 'string' ? name : null;
  } catch {
    return null;
  }
}

function sizeLimit(total, what) {
  if (total > folderLimit) {
    throw new Error(what + ' would take ' + total + ' bytes, more than the page packs (' +
                    folderLimit + ' at most)');
  }
}

// A folder of a .zip: its files, each sub-folder as a name (tavol pack
// refuses a folder with one), and the bank of its manifest beside it.
function zipFolder(bytes, folder) {
  const prefix = folder === '' ? '' : folder + '/';
  const files = [];
  const names = new Set();
  let total = 0;
  for (const {path, size} of zipEntries(bytes)) {
    if (!path.startsWith(prefix) || path === prefix) continue;
    const rest = path.slice(prefix.length);
    const cut = rest.indexOf('/');
    const name = cut < 0 ? rest : rest.slice(0, cut);
    if (name === '') continue;
    if (cut < 0 && names.has(name)) throw new Error(name + ' is in the .zip twice');
    if (cut < 0) total += size;
    if (cut >= 0 && names.has(name)) continue;
    names.add(name);
    files.push({name, path: cut < 0 ? path : null});
  }
  sizeLimit(total, (folder || 'the .zip') + ' in the .zip');
  const wanted = new Set(files.map((f) => f.path).filter((p) => p !== null));
  const entries = fflate.unzipSync(bytes, {filter: (e) => wanted.has(e.name)});
  const out = files.map((f) => ({name: f.name, data: f.path === null ? new Uint8Array(0) : entries[f.path]}));
  return {files: out, bank: folder === '' ? null : zipBeside(bytes, folder, manifestBankName(out))};
}

function zipBeside(bytes, folder, bankName) {
  if (bankName === null) return null;
  const path = folder.slice(0, folder.lastIndexOf('/') + 1) + bankName;
  const entries = fflate.unzipSync(bytes, {filter: (e) => {
    if (e.name === path) sizeLimit(e.originalSize, path + ' in the .zip');
    return e.name === path;
  }});
  return entries[path] || null;
}

// A folder picked or dropped: its files, its sub-folders' names, and among
// the files beside it the bank its manifest names.
async function pickedFolder(msg) {
  sizeLimit(msg.files.reduce((sum, f) => sum + f.file.size, 0), 'the folder');
  const files = [];
  for (const f of msg.files) files.push({name: f.name, data: await fileBytes(f.file)});
  for (const name of msg.subfolders || []) files.push({name, data: new Uint8Array(0)});
  const bankName = manifestBankName(files);
  const beside = (msg.beside || []).find((f) => f.name === bankName);
  return {files, bank: beside ? await fileBytes(beside.file) : null};
}

async function packFolder(msg) {
  const folder = msg.files ? await pickedFolder(msg) : zipFolder(await fileBytes(msg.file), msg.folder);
  const out = timed(() => codec.pack(folder.files, folder.bank));
  return {blob: bytesBlob([out.value.data]), size: out.value.data.length, name: out.value.name,
          codecMs: out.ms};
}

const jobs = {
  open,
  decodePiece,
  decodeFile,
  encodeFile,
  zipBank,
  packFolder,
};

async function run(msg) {
  const start = now();
  try {
    await ready;
    if (!codec) throw new Error('the codec did not start');
    const result = await jobs[msg.op](msg);
    result.workerMs = now() - start;
    result.moduleBytes = codec.memoryBytes();
    postMessage(Object.assign({id: msg.id, type: 'result'}, result));
  } catch (err) {
    const message = err && err.message ? err.message : String(err);
    postMessage({id: msg.id, type: 'error', message, moduleBytes: codec ? codec.memoryBytes() : 0});
  }
}

// One job at a time, in the order asked: a job's awaits (reading a file)
// must not let the next one start in the middle of it.
let queue = Promise.resolve();
onmessage = (event) => {
  queue = queue.then(() => run(event.data));
};

ready = createCodec().then(
    (made) => {
      codec = made;
      postMessage({type: 'ready', version: made.version});
    },
    (err) => postMessage({type: 'failed', message: err && err.message ? err.message : String(err)}));
