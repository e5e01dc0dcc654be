'use strict';
// The built page (build-web/tavol.html, or $TAVOL_WEB_BUILD/tavol.html) in
// the system's headless Chromium, loaded from disk, against the programs
// themselves ($TAVOL_TEST_TOOLS, default build/): every byte the page gives
// is compared with what the programs give for the same file. One browser for
// the whole file; every request any page makes is recorded and checked last.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const {spawnSync} = require('node:child_process');
const {pathToFileURL} = require('node:url');
const fflate = require('fflate');
const {launchBrowser} = require('../browser.js');

const root = path.resolve(__dirname, '..', '..');
const pageFile = path.join(path.resolve(root, process.env.TAVOL_WEB_BUILD || 'build-web'), 'tavol.html');
const tools = path.resolve(root, process.env.TAVOL_TEST_TOOLS || 'build');
const examples = path.join(root, 'examples');
const slow = {timeout: 10 * 60 * 1000};

let browser;
let scratch;
const network = {requests: [], aborted: [], websockets: [], cdp: []};
// The page itself, once, where a test serves it over http.
let servedPage = null;
const allowed = (url) => /^(file|blob|data):/.test(url) || url === servedPage;

// ---- the programs

function tool(name, args, options = {}) {
  const result = spawnSync(path.join(tools, name), args, {maxBuffer: 1 << 30, ...options});
  if (result.error) throw result.error;
  return result;
}

function toolOk(name, args, options) {
  const result = tool(name, args, options);
  assert.equal(result.status, 0, name + ' ' + args.join(' ') + ': ' + result.stderr);
  return result.stdout;
}

let serial = 0;
function freshDir(what) {
  const dir = path.join(scratch, String(++serial) + '-' + what);
  fs.mkdirSync(dir);
  return dir;
}

// tabsplit run on a copy: {listing, pieces: {name: Buffer}}.
function tabsplit(bank) {
  const dir = freshDir('tabsplit');
  const copy = path.join(dir, path.basename(bank));
  fs.copyFileSync(bank, copy);
  const listing = toolOk('tabsplit', [path.basename(bank)], {cwd: dir}).toString();
  const pieces = {};
  for (const name of fs.readdirSync(dir)) {
    if (name !== path.basename(bank)) pieces[name] = fs.readFileSync(path.join(dir, name));
  }
  return {listing, pieces};
}

function tavolext(bytes) {
  const file = path.join(freshDir('tavolext'), 'piece');
  fs.writeFileSync(file, bytes);
  toolOk('tavolext', [path.basename(file)], {cwd: path.dirname(file)});
  return fs.readFileSync(file);
}

// tavol unpack's folder, beside a copy of bank: {dir, files: {"STEM/NAME": Buffer}}.
function tavolUnpack(bank) {
  const dir = freshDir('unpack');
  fs.copyFileSync(bank, path.join(dir, path.basename(bank)));
  toolOk('tavol', ['unpack', '-q', path.basename(bank)], {cwd: dir});
  const folder = fs.readdirSync(dir).find((name) => name !== path.basename(bank));
  const files = {};
  for (const name of fs.readdirSync(path.join(dir, folder))) {
    files[folder + '/' + name] = fs.readFileSync(path.join(dir, folder, name));
  }
  return {dir: path.join(dir, folder), files};
}

function writeFile(name, bytes) {
  const file = path.join(freshDir('input'), name);
  fs.writeFileSync(file, bytes);
  return file;
}

// Text that compresses as text does, and bytes like a program's.
function sampleText(size) {
  const words = fs.readFileSync('/usr/share/common-licenses/GPL-3', 'latin1').split(/\s+/);
  const parts = [];
  let seed = 12345;
  let length = 0;
  while (length < size) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const word = words[seed % words.length] + ((seed >>> 16) % 11 === 0 ? '\n' : ' ');
    parts.push(word);
    length += word.length;
  }
  return Buffer.from(parts.join(''), 'latin1').subarray(0, size);
}

// The system's programs and libraries, back to back.
let programBytes = null;
function sampleBinary(size) {
  if (!programBytes || programBytes.length < size) {
    const parts = [];
    let length = 0;
    for (const dir of ['/usr/bin', '/usr/lib/x86_64-linux-gnu', '/usr/lib']) {
      if (!fs.existsSync(dir)) continue;
      for (const name of fs.readdirSync(dir).sort()) {
        if (length >= (64 << 20)) break;
        const file = path.join(dir, name);
        const stat = fs.statSync(file, {throwIfNoEntry: false});
        if (!stat || !stat.isFile() || stat.size > (8 << 20)) continue;
        const bytes = fs.readFileSync(file);
        parts.push(bytes);
        length += bytes.length;
      }
    }
    programBytes = Buffer.concat(parts);
  }
  assert.ok(programBytes.length >= size, 'not enough program bytes on this machine');
  return Buffer.from(programBytes.subarray(0, size));
}

// A bank of three pieces: text by the optimal parse, program bytes by the
// classic encoder, raw bytes; made by tavolpack and tabjoin.
function makeBank() {
  const dir = freshDir('bank');
  fs.writeFileSync(path.join(dir, 'text'), sampleText(60000));
  fs.writeFileSync(path.join(dir, 'program'), sampleBinary(50000));
  toolOk('tavolpack', ['-q', '-T', '1', '-o', 'game.000', 'text'], {cwd: dir});
  toolOk('tavolpack', ['-q', '--classic', '-o', 'game.001', 'program'], {cwd: dir});
  fs.writeFileSync(path.join(dir, 'game.002'), sampleBinary(777).reverse());
  toolOk('tabjoin', ['-q', 'game.bin'], {cwd: dir});
  return path.join(dir, 'game.bin');
}

// ---- the page

async function openPage(url = pathToFileURL(pageFile).href) {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Network.enable');
  cdp.on('Network.requestWillBeSent', (event) => network.cdp.push(event.request.url));
  cdp.on('Network.webSocketCreated', (event) => network.websockets.push(event.url));
  page.on('websocket', (socket) => network.websockets.push(socket.url()));
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  // A request that the page's Content-Security-Policy refuses is never made,
  // so never seen as one: its refusal is a console error.
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready);
  assert.equal(await page.evaluate(() => document.body.dataset.ready), 'yes',
               await page.textContent('#messages'));
  page.errors = errors;
  return page;
}

function item(page, name) {
  return page.locator('section.item[data-name="' + name + '"]');
}

async function openFiles(page, files, input = '#file-input') {
  await page.setInputFiles(input, files);
  for (const file of files) {
    const shown = item(page, path.basename(file));
    await shown.waitFor();
    await page.waitForFunction((el) => el.dataset.state, await shown.elementHandle());
    assert.equal(await shown.getAttribute('data-state'), 'open');
  }
}

async function download(page, locator) {
  const [got] = await Promise.all([page.waitForEvent('download', slow), locator.click()]);
  const file = path.join(freshDir('download'), got.suggestedFilename());
  await got.saveAs(file);
  return {name: got.suggestedFilename(), file, bytes: fs.readFileSync(file)};
}

async function closePage(page) {
  assert.deepEqual(page.errors, []);
  await page.close();
}

// A drop as the browser makes it, the file inside a DataTransfer.
async function dropFile(page, name, bytes) {
  await page.evaluate(({name, data}) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    const drop = document.getElementById('drop');
    drop.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    drop.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, {name, data: bytes.toString('base64')});
  await page.waitForFunction((n) => {
    const el = document.querySelector('section.item[data-name="' + n + '"]');
    return el && el.dataset.state;
  }, name);
}

// tavol list's rows: [number, offset, size, compressed, original, name].
function tavolListRows(bank) {
  const lines = toolOk('tavol', ['list', path.basename(bank)], {cwd: path.dirname(bank)}).toString().trimEnd().split('\n').slice(2);
  return lines.map((line) => {
    const [number, offset, size, compressed, original, name] = line.trim().split(/\s+/);
    return [Number(number), parseInt(offset, 16), Number(size), compressed, original, name];
  });
}

async function pageRows(shown) {
  const rows = await shown.locator('table.pieces tbody tr').evaluateAll((trs) => trs.map(
      (tr) => [...tr.children].slice(0, 6).map((cell) => cell.textContent)));
  return rows.map(([number, offset, size, name, compressed, original]) =>
    [Number(number), parseInt(offset, 16), Number(size), compressed, original, name]);
}

// A .zip of entries in this order, duplicates and all, as fflate cannot
// The .zip's CRC-32, by table (node's zlib.crc32 is newer than node 18).
const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(data, crc = 0) {
  let c = ~crc;
  for (let k = 0; k < data.length; k++) c = crcTable[(c ^ data[k]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// The CRC of a followed by b, from their CRCs and b's length (zlib's
// crc32_combine): b's length of zero bytes applied to a's CRC by squaring
// the operator of one zero bit.
function crc32Combine(crcA, crcB, lengthB) {
  const times = (mat, vec) => {
    let sum = 0;
    for (let i = 0; vec; i++, vec >>>= 1) if (vec & 1) sum ^= mat[i];
    return sum >>> 0;
  };
  const square = (mat) => mat.map((row) => times(mat, row));
  let odd = [0xedb88320];
  for (let n = 1; n < 32; n++) odd.push((1 << (n - 1)) >>> 0);
  let even = square(odd);
  odd = square(even);
  let crc = crcA;
  for (let n = lengthB; n > 0;) {
    even = square(odd);
    if (n % 2) crc = times(even, crc);
    n = Math.floor(n / 2);
    if (n === 0) break;
    odd = square(even);
    if (n % 2) crc = times(odd, crc);
    n = Math.floor(n / 2);
  }
  return (crc ^ crcB) >>> 0;
}

// make one: {name, data} stored, or {name, deflated, size, crc} (raw
// deflate of `size` bytes).
function zipOf(entries) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const data = e.deflated || e.data;
    const crc = e.deflated ? e.crc : crc32(e.data);
    const size = e.deflated ? e.size : e.data.length;
    const fields = (head) => {
      head.writeUInt16LE(0x0800, 6);
      head.writeUInt16LE(e.deflated ? 8 : 0, 8);
      head.writeUInt32LE(crc >>> 0, 14);
      head.writeUInt32LE(data.length, 18);
      head.writeUInt32LE(size, 22);
      head.writeUInt16LE(name.length, 26);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    fields(local);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(20, 4);
    fields(dir.subarray(2));
    dir.writeUInt32LE(offset, 42);
    locals.push(local, name, data);
    central.push(dir, name);
    offset += local.length + name.length + data.length;
  }
  const dirBytes = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dirBytes.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dirBytes, end]);
}

// An entry of `gib` GiB of zeros, deflated to about a megabyte each: the
// deflate of 64 MiB, flushed whole, over and over.
function zeroEntry(name, gib) {
  const zlib = require('node:zlib');
  const chunk = Buffer.alloc(64 << 20);
  const flushed = zlib.deflateRawSync(chunk, {finishFlush: zlib.constants.Z_FULL_FLUSH});
  const count = gib * 16;
  const chunkCrc = crc32(chunk);
  let crc = 0;
  for (let k = 0; k < count; k++) crc = crc32Combine(crc, chunkCrc, chunk.length);
  const parts = new Array(count).fill(flushed);
  parts.push(zlib.deflateRawSync(Buffer.alloc(0)));
  return {name, deflated: Buffer.concat(parts), size: count * chunk.length, crc};
}

// A bank whose middle piece is compressed by hand, all literals, as no
// encoder of tavol would: between a piece of each encoder.
function makeHandBank() {
  const dir = freshDir('hand');
  fs.writeFileSync(path.join(dir, 'text'), sampleText(20000));
  toolOk('tavolpack', ['-q', '-T', '1', '-o', 'hand.000', 'text'], {cwd: dir});
  const plain = sampleText(3000);
  const literal = [Buffer.from([0, 0, plain.length >> 8, plain.length & 255])];
  for (let k = 0; k < plain.length; k += 8) literal.push(Buffer.from([0xff]), plain.subarray(k, k + 8));
  fs.writeFileSync(path.join(dir, 'hand.001'), Buffer.concat(literal));
  fs.writeFileSync(path.join(dir, 'text2'), sampleBinary(9000));
  toolOk('tavolpack', ['-q', '--classic', '-o', 'hand.002', 'text2'], {cwd: dir});
  toolOk('tabjoin', ['-q', 'hand.bin'], {cwd: dir});
  return path.join(dir, 'hand.bin');
}

// ---- the tests

test.before(async () => {
  assert.ok(fs.existsSync(pageFile), pageFile + ' is missing: build it first (scripts/web)');
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tavol-page-test-'));
  browser = await launchBrowser();
  browser.context.on('request', (request) => network.requests.push(request.url()));
  await browser.context.route('**/*', (route) => {
    const url = route.request().url();
    if (allowed(url)) return route.fallback();
    network.aborted.push(url);
    return route.abort();
  });
});

test.after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, {recursive: true, force: true});
});

let gameBank;
const banks = () => [path.join(examples, 'sound.bin'), gameBank || (gameBank = makeBank())];

test('a bank picked gives tabsplit\'s listing and pieces, and tavolext\'s decoded ones', slow, async () => {
  const page = await openPage();
  for (const bank of banks()) {
    const name = path.basename(bank);
    const native = tabsplit(bank);
    await openFiles(page, [bank]);
    const shown = item(page, name);
    assert.equal(await shown.locator('pre.listing').textContent(), native.listing);
    assert.deepEqual(await pageRows(shown), tavolListRows(bank));
    const rows = tavolListRows(bank);
    assert.ok(rows.length >= 3);
    for (const [, , , compressed, , piece] of rows) {
      const stored = await download(page, shown.getByLabel(piece + ' as stored', {exact: true}));
      assert.equal(stored.name, piece);
      assert.ok(stored.bytes.equals(native.pieces[piece]), piece + ' as stored');
      if (compressed !== 'yes') continue;
      const decoded = await download(page, shown.getByRole('button', {name: 'Decode ' + piece}));
      assert.ok(decoded.bytes.equals(tavolext(native.pieces[piece])), piece + ' decoded');
    }
  }
  await closePage(page);
});

test('a bank dropped gives tabsplit\'s listing and pieces', slow, async () => {
  const page = await openPage();
  const bank = banks()[1];
  const native = tabsplit(bank);
  await dropFile(page, 'dropped.bin', fs.readFileSync(bank));
  const shown = item(page, 'dropped.bin');
  const renamed = tabsplit(writeFile('dropped.bin', fs.readFileSync(bank)));
  assert.equal(await shown.locator('pre.listing').textContent(), renamed.listing);
  const stored = await download(page, shown.getByLabel('dropped.001 as stored', {exact: true}));
  assert.ok(stored.bytes.equals(native.pieces['game.001']));
  await closePage(page);
});

test('a compressed file decodes to tavolext\'s bytes', slow, async () => {
  const page = await openPage();
  const cases = [
    {name: 'data.bin', bytes: fs.readFileSync(path.join(examples, 'data.bin')), decoded: 'data.bin.out'},
    {name: 'text.tvl', bytes: toolOk('tavolpack', ['-q', '-T', '1', '-c', writeFile('t', sampleText(300000))]),
     decoded: 'text'},
    {name: 'program', bytes: toolOk('tavolpack', ['-q', '--classic', '-c', writeFile('p', sampleBinary(200000))]),
     decoded: 'program.out'},
    // tavolpack -d takes off ".tvl" as it is spelt, and only then.
    {name: 'UPPER.TVL', bytes: toolOk('tavolpack', ['-q', '-c', writeFile('u', sampleText(3000))]),
     decoded: 'UPPER.TVL.out'},
  ];
  for (const c of cases) {
    const expected = tavolext(c.bytes);
    await openFiles(page, [writeFile(c.name, c.bytes)]);
    const shown = item(page, c.name);
    assert.match(await shown.textContent(), new RegExp('decodes to ' + expected.length + ' bytes'));
    const got = await download(page, shown.getByRole('button', {name: 'Decode', exact: true}));
    assert.equal(got.name, c.decoded);
    assert.ok(got.bytes.equals(expected), c.name);
  }
  await closePage(page);
});

test('a file packed by either encoder is tavolpack\'s bytes, and decodes back', slow, async () => {
  const page = await openPage();
  const inputs = [['text', sampleText(400000)], ['program', sampleBinary(300000)]];
  const encoders = [['optimal', ['-T', '1']], ['classic', ['--classic']]];
  for (const [name, bytes] of inputs) {
    const file = writeFile(name, bytes);
    await openFiles(page, [file]);
    for (const [encoder, args] of encoders) {
      const expected = toolOk('tavolpack', ['-q', ...args, '-c', file]);
      await page.check('input[name=encoder][value=' + encoder + ']');
      const packed = await download(page, item(page, name).getByRole('button', {name: 'Pack this file'}));
      assert.equal(packed.name, name + '.tvl');
      assert.ok(packed.bytes.equals(expected), name + ' by the ' + encoder + ' encoder');
      await openFiles(page, [packed.file]);
      const back = item(page, name + '.tvl');
      const decoded = await download(page, back.getByRole('button', {name: 'Decode', exact: true}));
      assert.ok(decoded.bytes.equals(bytes), name + ' decoded back');
      await back.getByRole('button', {name: 'Close ' + name + '.tvl'}).click();
    }
  }
  await closePage(page);
});

test('a bank to a .zip and back, and a folder of tavol unpack, give the bank', slow, async () => {
  const page = await openPage();
  for (const bank of banks()) {
    const name = path.basename(bank);
    const native = tavolUnpack(bank);
    await openFiles(page, [bank]);
    const zip = await download(page, item(page, name).getByRole('button', {name: 'Download all as .zip'}));
    assert.equal(zip.name, path.basename(native.dir) + '.zip');
    const entries = fflate.unzipSync(zip.bytes);
    assert.deepEqual(Object.keys(entries).filter((k) => !k.endsWith('/')).sort(),
                     Object.keys(native.files).sort());
    for (const [entry, bytes] of Object.entries(native.files)) {
      assert.ok(Buffer.from(entries[entry]).equals(bytes), entry + ' in the .zip');
    }
    await openFiles(page, [zip.file]);
    const fromZip = await download(page, item(page, zip.name).getByRole('button', {name: 'Pack into its bank'}));
    assert.equal(fromZip.name, name);
    assert.ok(fromZip.bytes.equals(fs.readFileSync(bank)), name + ' from its .zip');

    await page.setInputFiles('#folder-input', native.dir);
    const folder = item(page, path.basename(native.dir));
    const fromFolder = await download(page, folder.getByRole('button', {name: 'Pack into its bank'}));
    assert.ok(fromFolder.bytes.equals(fs.readFileSync(bank)), name + ' from its folder');
    await folder.getByRole('button', {name: 'Close'}).click();
  }
  await closePage(page);
});

test('a bad file says why, in the page', slow, async () => {
  const page = await openPage();
  const packed = toolOk('tavolpack', ['-q', '-T', '1', '-c', writeFile('t', sampleText(20000))]);
  const cases = [
    {name: 'cut.tvl', bytes: packed.subarray(0, 500)},
    {name: 'tiny', bytes: Buffer.from('abc')},
    {name: 'late.bin', bytes: Buffer.concat([Buffer.from([0x9c, 0x40]), Buffer.alloc(100)])},
  ];
  for (const c of cases) {
    const file = writeFile(c.name, c.bytes);
    const checkWhy = tool('tavolpack', ['-t', file]);
    assert.equal(checkWhy.status, 1);
    const why = checkWhy.stderr.toString().trim().slice(file.length + 2);
    const list = tool('tavol', ['list', file]);
    await openFiles(page, [file]);
    const text = await item(page, c.name).textContent();
    assert.ok(text.includes('As compressed data: ' + why + '.'), text + ' / ' + why);
    const listError = list.stderr.toString().trim();
    const notBank = listError.slice(listError.indexOf(' is not a bank: ') + 16);
    if (list.status !== 0) assert.ok(text.includes('Not a bank: ' + notBank + '.'), text);
    assert.ok((await page.textContent('#messages')).includes(c.name + ': '));
  }

  // A folder with a piece gone: tavol pack's own words.
  const native = tavolUnpack(path.join(examples, 'sound.bin'));
  fs.rmSync(path.join(native.dir, 'sound.001'));
  const packError = tool('tavol', ['pack', native.dir]).stderr.toString().trim();
  const expected = packError.replace(/^error: /, '').split(native.dir + '/').join('');
  const files = {};
  for (const name of fs.readdirSync(native.dir)) files['sound/' + name] = fs.readFileSync(path.join(native.dir, name));
  const zipFile = writeFile('broken.zip', Buffer.from(fflate.zipSync(files)));
  await openFiles(page, [zipFile]);
  await item(page, 'broken.zip').getByRole('button', {name: 'Pack into its bank'}).click();
  const error = page.locator('#messages p.error');
  await error.waitFor();
  assert.equal(await error.textContent(), 'broken.zip: ' + expected);
  await closePage(page);
});

test('served over http, the page works the same', slow, async () => {
  const server = http.createServer((request, response) => {
    response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    response.end(fs.readFileSync(pageFile));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  servedPage = 'http://127.0.0.1:' + server.address().port + '/tavol.html';
  try {
    const page = await openPage(servedPage);
    const bank = banks()[1];
    await openFiles(page, [bank]);
    const shown = item(page, path.basename(bank));
    assert.equal(await shown.locator('pre.listing').textContent(), tabsplit(bank).listing);
    const decoded = await download(page, shown.getByRole('button', {name: 'Decode game.000'}));
    assert.ok(decoded.bytes.equals(tavolext(tabsplit(bank).pieces['game.000'])));
    await closePage(page);
    assert.equal(network.requests.filter((url) => url === servedPage).length, 1);
  } finally {
    server.close();
  }
});

test('the page is used by keyboard, every control named', slow, async () => {
  const page = await openPage();
  await openFiles(page, [banks()[1]]);
  const reached = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.id ||
                                            document.activeElement.textContent.trim()));
  }
  assert.deepEqual(reached.slice(0, 2), ['file-input', 'folder-button']);
  assert.ok(reached.includes('Download all as .zip') && reached.includes('as stored'), reached.join(' | '));
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, a, input')].filter((el) => {
    if (el.id === 'folder-input') return false; // reached through its button
    const label = el.labels && el.labels.length ? el.labels[0].textContent : '';
    return !(el.getAttribute('aria-label') || el.textContent.trim() || label.trim());
  }).map((el) => el.outerHTML));
  assert.deepEqual(unnamed, []);
  assert.equal(await page.locator('th:not([scope])').count(), 0);
  await closePage(page);
});

test('a 64 MB file is packed with the page responsive', slow, async () => {
  const page = await openPage();
  const bytes = Buffer.concat([sampleText(48 << 20), sampleBinary(16 << 20)]);
  const file = writeFile('big.bin', bytes);
  await openFiles(page, [file]);
  await page.check('input[name=encoder][value=optimal]');
  let finished = false;
  const done = page.waitForEvent('download', slow).then((got) => {
    finished = true;
    return got;
  });
  await item(page, 'big.bin').getByRole('button', {name: 'Pack this file'}).click();
  const seen = [];
  let slowest = 0;
  while (!finished) {
    const asked = Date.now();
    const bar = await page.evaluate(() => document.getElementById('work').hidden
                                          ? null : document.getElementById('progress').value);
    slowest = Math.max(slowest, Date.now() - asked);
    if (bar !== null && bar > 0) seen.push(bar);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const got = await done;
  assert.ok(slowest < 2000, 'the page took ' + slowest + ' ms to answer');
  assert.ok(new Set(seen).size >= 3, 'the progress bar moved: ' + seen.join(' '));
  assert.ok(seen.every((v, i) => i === 0 || v >= seen[i - 1]));
  const packed = path.join(freshDir('big'), 'big.bin.tvl');
  await got.saveAs(packed);
  assert.ok(fs.readFileSync(packed).equals(toolOk('tavolpack', ['-q', '-T', '1', '-c', file])));
  await closePage(page);
});

test('a bank with a piece no encoder makes, to a .zip and back, and from its folder beside it', slow, async () => {
  const page = await openPage();
  const bank = makeHandBank();
  const native = tavolUnpack(bank);
  const manifest = JSON.parse(native.files['hand/tavol.json']);
  assert.deepEqual(manifest.pieces.map((p) => p.encoder), ['optimal', null, 'classic']);
  await openFiles(page, [bank]);
  const zip = await download(page, item(page, 'hand.bin').getByRole('button', {name: 'Download all as .zip'}));
  const entries = fflate.unzipSync(zip.bytes);
  for (const [entry, bytes] of Object.entries(native.files)) {
    assert.ok(Buffer.from(entries[entry]).equals(bytes), entry + ' in the .zip');
  }
  assert.ok(Buffer.from(entries['hand.bin']).equals(fs.readFileSync(bank)), 'the bank beside its folder');
  await openFiles(page, [zip.file]);
  const fromZip = await download(page, item(page, 'hand.zip').getByRole('button', {name: 'Pack into its bank'}));
  assert.ok(fromZip.bytes.equals(fs.readFileSync(bank)), 'from its .zip');

  await page.setInputFiles('#folder-input', path.dirname(native.dir));
  const folder = item(page, 'hand');
  const fromFolder = await download(page, folder.getByRole('button', {name: 'Pack into its bank'}));
  assert.ok(fromFolder.bytes.equals(fs.readFileSync(bank)), 'from its folder, the bank beside');
  await closePage(page);
});

test('a folder or .zip tavol pack refuses, or too big to inflate, says why; the page goes on', slow, async () => {
  const page = await openPage();
  const native = tavolUnpack(path.join(examples, 'sound.bin'));
  const files = Object.entries(native.files).map(([name, data]) => ({name, data}));
  // What tavol pack says of the folder with `extra` (paths in it) added.
  const packSays = (extra) => {
    const dir = freshDir('refused');
    for (const {name, data} of [...files, ...extra]) {
      if (name.endsWith('/')) fs.mkdirSync(path.join(dir, name), {recursive: true});
      else fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
      if (!name.endsWith('/')) fs.writeFileSync(path.join(dir, name), data);
    }
    const said = tool('tavol', ['pack', '-o', path.join(dir, 'out.bin'), path.join(dir, 'sound')]);
    assert.equal(said.status, 1);
    return said.stderr.toString().trim().replace(/^error: /, '').split(path.join(dir, 'sound') + '/').join('');
  };
  const subFile = [{name: 'sound/sub/x', data: Buffer.from('x')}];
  const subEmpty = [{name: 'sound/sub/', data: Buffer.alloc(0)}];
  const cases = [
    {name: 'sub.zip', entries: [...files, ...subFile], says: packSays(subFile)},
    {name: 'subempty.zip', entries: [...files, ...subEmpty], says: packSays(subEmpty)},
    {name: 'twice.zip', entries: [...files, {name: 'sound/sound.001', data: Buffer.from('other')}],
     says: 'sound.001 is in the .zip twice'},
    {name: 'bomb.zip', entries: [files.find((f) => f.name === 'sound/tavol.json'), zeroEntry('sound/a', 1),
                                 zeroEntry('sound/b', 1), zeroEntry('sound/c', 1)],
     says: 'sound in the .zip would take ' + (3 * 2 ** 30 + native.files['sound/tavol.json'].length) +
           ' bytes, more than the page packs (2147483648 at most)'},
    {name: 'sound', folder: subFile, says: packSays(subFile)},
  ];
  for (const c of cases) {
    if (c.folder) {
      const dir = freshDir('picked');
      for (const {name, data} of [...files, ...c.folder]) {
        fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
        fs.writeFileSync(path.join(dir, name), data);
      }
      await page.setInputFiles('#folder-input', path.join(dir, 'sound'));
    } else {
      await openFiles(page, [writeFile(c.name, zipOf(c.entries))]);
    }
    await item(page, c.name).getByRole('button', {name: 'Pack into its bank'}).click();
    const error = page.locator('#messages p.error').last();
    await page.waitForFunction((n) => [...document.querySelectorAll('#messages p.error')]
                                   .some((p) => p.textContent.startsWith(n + ': ')), c.name);
    assert.equal(await error.textContent(), c.name + ': ' + c.says);
    await item(page, c.name).getByRole('button', {name: 'Close ' + c.name}).click();
  }
  const bank = path.join(examples, 'sound.bin');
  await openFiles(page, [bank]);
  assert.equal(await item(page, 'sound.bin').locator('pre.listing').textContent(), tabsplit(bank).listing);
  await closePage(page);
});

test('after an action by keyboard, the focus is where it was', slow, async () => {
  const page = await openPage();
  const bank = banks()[1];
  await openFiles(page, [bank]);
  const shown = item(page, path.basename(bank));
  const cases = [
    {press: shown.getByRole('button', {name: 'Pack this file'}), then: 'Pack this file'},
    {press: shown.getByRole('button', {name: 'Download all as .zip'}), then: 'Download all as .zip'},
    {press: shown.getByRole('button', {name: 'Decode game.001'}), then: 'game.001 decoded'},
  ];
  for (const c of cases) {
    await c.press.focus();
    await Promise.all([page.waitForEvent('download', slow), page.keyboard.press('Enter')]);
    await page.waitForFunction(() => document.getElementById('work').hidden &&
                                     !document.querySelector('.item button:disabled'));
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label') ||
                                           document.activeElement.textContent.trim()), c.then);
  }
  await closePage(page);
});

test('the page\'s policy lets only its own scripts and styles run', slow, async () => {
  const html = fs.readFileSync(pageFile, 'utf8');
  const policy = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/)[1];
  const sources = Object.fromEntries(policy.split(';').map((d) => d.trim().split(/\s+/))
                                         .map(([name, ...values]) => [name, values]));
  for (const [directive, refused] of [['script-src', ["'unsafe-inline'", "'unsafe-eval'", 'blob:']],
                                      ['style-src', ["'unsafe-inline'"]]]) {
    assert.ok(sources[directive].every((v) => v.startsWith("'sha256-") || !refused.includes(v)), directive);
  }
  // Neither falls back to default-src: a form sent is a request too.
  assert.deepEqual([sources['form-action'], sources['base-uri']], [["'none'"], ["'none'"]]);
  const page = await openPage();
  const ran = await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.injected = true';
    document.body.append(script);
    const style = document.createElement('style');
    style.textContent = 'body { margin-left: 123px; }';
    document.head.append(style);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return {script: window.injected === true, style: getComputedStyle(document.body).marginLeft === '123px'};
  });
  assert.deepEqual(ran, {script: false, style: false});
  assert.equal(page.errors.length, 2, page.errors.join('\n'));
  assert.ok(page.errors.every((e) => e.includes('Content Security Policy')), page.errors.join('\n'));
  page.errors.length = 0;
  await openFiles(page, [banks()[1]]);
  await closePage(page);
});

test('after a large job the module\'s memory is given back, and the page goes on', slow, async () => {
  const page = await openPage();
  // Eight copies of 18 zeros in 17 bytes, over and over: 40 MB that decode
  // to about 340 MB.
  const groups = 2400000;
  const big = Buffer.alloc(4 + 17 * groups);
  big.writeUInt32BE(144 * groups, 0);
  for (let g = 0; g < groups; ++g) for (let t = 0; t < 8; ++t) big[4 + 17 * g + 2 + 2 * t] = 0x0f;
  const cases = [
    {name: 'zeros.tvl', bytes: big, decoded: 144 * groups, large: true},
    {name: 'small.tvl', bytes: toolOk('tavolpack', ['-q', '-c', writeFile('s', sampleText(5000))]),
     decoded: 5000, large: false},
  ];
  for (const c of cases) {
    await openFiles(page, [writeFile(c.name, c.bytes)]);
    const got = await download(page, item(page, c.name).getByRole('button', {name: 'Decode', exact: true}));
    assert.equal(got.bytes.length, c.decoded);
    const timing = await page.evaluate(() => window.tavolTimings[window.tavolTimings.length - 1]);
    assert.equal(timing.moduleBytes > 256 << 20, c.large, String(timing.moduleBytes));
    await item(page, c.name).getByRole('button', {name: 'Close ' + c.name}).click();
  }
  await closePage(page);
});

test('a page built from a checkout with "\\r\\n" line ends runs under its policy', slow, async () => {
  const copy = freshDir('crlf');
  for (const part of ['page', 'src']) {
    fs.mkdirSync(path.join(copy, part));
    for (const name of fs.readdirSync(path.join(root, 'web', part))) {
      const text = fs.readFileSync(path.join(root, 'web', part, name), 'utf8');
      fs.writeFileSync(path.join(copy, part, name), text.replace(/\n/g, '\r\n'));
    }
  }
  fs.copyFileSync(path.join(root, 'web', 'build.js'), path.join(copy, 'build.js'));
  fs.symlinkSync(path.join(root, 'web', 'node_modules'), path.join(copy, 'node_modules'));
  fs.copyFileSync(path.join(path.dirname(pageFile), 'tavol_module.js'), path.join(copy, 'tavol_module.js'));
  const built = spawnSync(process.execPath, [path.join(copy, 'build.js'), copy]);
  assert.equal(built.status, 0, built.stderr.toString());
  const page = await openPage(pathToFileURL(path.join(copy, 'tavol.html')).href);
  await openFiles(page, [banks()[1]]);
  await closePage(page);
});

test('a file too big for the page says so, and the page goes on', slow, async () => {
  const page = await openPage();
  const file = path.join(freshDir('huge'), 'huge.bin');
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, 4500 * 2 ** 20); // sparse: no disk is used
  await page.setInputFiles('#file-input', file);
  const shown = item(page, 'huge.bin');
  await page.waitForFunction((el) => el.dataset.state, await shown.elementHandle());
  assert.equal(await shown.locator('.summary').textContent(),
               'Could not be read: it is ' + (4500 * 2 ** 20) + ' bytes, more than the page can hold at once');
  await openFiles(page, [banks()[1]]);
  await closePage(page);
});

test('no page made a request beyond file:, blob: and data:', () => {
  assert.ok(network.requests.length > 0 && network.cdp.length > 0, 'requests are seen');
  assert.deepEqual(network.requests.filter((url) => !allowed(url)), []);
  assert.deepEqual(network.cdp.filter((url) => !allowed(url)), []);
  assert.deepEqual(network.aborted, []);
  assert.deepEqual(network.websockets, []);
});
