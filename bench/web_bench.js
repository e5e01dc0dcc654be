#!/usr/bin/env node
'use strict';
// The page against the programs: decoding and packing speed of the built
// page (build-web/tavol.html, in the system's headless Chromium) and of the
// native programs on the same files, in MiB/s of the decoded bytes.
//
//   node bench/web_bench.js [--mib N] [--runs N] [--web DIR] [--tools DIR]
//
// The page's figures are two: the codec call alone, timed inside the worker,
// and the whole of it as a user sees it, from the file given to the page to
// its download starting (reading the file, the checks on opening, the work,
// the Blob). The programs' are whole processes: tavolext and tavolpack -d
// decoding, tavolpack -T 1 and --classic packing, each writing a file. The
// inputs: text (the manual pages under /usr/share/man, unpacked) and raw
// image bytes (the pixels of the PNGs under /usr/share), each concatenated
// in sorted order to N MiB. Medians of the runs, the programs and the page
// taking turns.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const {spawnSync} = require('node:child_process');
const {pathToFileURL} = require('node:url');

const root = path.resolve(__dirname, '..');
const {launchBrowser} = require(path.join(root, 'web', 'browser.js'));

function options() {
  const given = {mib: 32, runs: 3, web: path.join(root, 'build-web'),
                 tools: process.env.TAVOL_TEST_TOOLS || path.join(root, 'build')};
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 2) {
    const key = args[i].replace(/^--/, '');
    if (!(key in given) || args[i + 1] === undefined) {
      process.stderr.write('usage: node bench/web_bench.js [--mib N] [--runs N] [--web DIR] [--tools DIR]\n');
      process.exit(2);
    }
    given[key] = typeof given[key] === 'number' ? Number(args[i + 1]) : path.resolve(args[i + 1]);
  }
  return given;
}

function walkFiles(dir, keep, out = []) {
  let names;
  try {
    names = fs.readdirSync(dir, {withFileTypes: true}).sort((a, b) => (a.name < b.name ? -1 : 1));
  } catch {
    return out;
  }
  for (const entry of names) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walkFiles(full, keep, out);
    else if (entry.isFile() && keep(entry.name)) out.push(full);
  }
  return out;
}

// Bytes from each file in turn (what read gives), to size bytes.
function gather(files, read, size) {
  const parts = [];
  let length = 0;
  for (const file of files) {
    if (length >= size) break;
    let bytes;
    try {
      bytes = read(file);
    } catch {
      continue;
    }
    if (!bytes || bytes.length === 0) continue;
    parts.push(bytes);
    length += bytes.length;
  }
  if (length < size) throw new Error('only ' + length + ' bytes found for an input of ' + size);
  return Buffer.concat(parts).subarray(0, size);
}

function manText(file) {
  const bytes = fs.readFileSync(file);
  return file.endsWith('.gz') ? zlib.gunzipSync(bytes) : bytes;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A PNG's pixels, unfiltered: 8-bit, not interlaced, any colour type but a
// palette; null for any other.
function pngPixels(file) {
  const png = fs.readFileSync(file);
  if (png.length < 33 || png.readUInt32BE(12) !== 0x49484452) return null; // IHDR
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const channels = {0: 1, 2: 3, 4: 2, 6: 4}[png[25]];
  if (png[24] !== 8 || !channels || png[28] !== 0) return null;
  const idat = [];
  for (let at = 8; at + 8 <= png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = rows[y * (stride + 1)];
    const line = rows.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const guess = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      out[y * stride + x] = (line[x] + guess) & 0xff;
    }
  }
  return out;
}

function inputs(dir, size) {
  const text = gather(walkFiles('/usr/share/man', (n) => /\.\d\w*(\.gz)?$/.test(n)), manText, size);
  const image = gather(walkFiles('/usr/share', (n) => n.endsWith('.png')), pngPixels, size);
  const made = [];
  for (const [name, bytes] of [['text', text], ['image', image]]) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    made.push({name, file, size: bytes.length});
  }
  return made;
}

function run(tools, program, args, cwd) {
  const start = process.hrtime.bigint();
  const result = spawnSync(path.join(tools, program), args, {cwd, stdio: ['ignore', 'ignore', 'pipe']});
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (result.status !== 0) throw new Error(program + ' ' + args.join(' ') + ': ' + result.stderr);
  return seconds;
}

// The programs' times for one input: {decode: {tavolext, 'tavolpack -d'}, pack, classic}.
function nativeRun(tools, input, work) {
  const packed = input.file + '.tvl';
  const out = path.join(work, 'out');
  fs.rmSync(out, {force: true});
  const pack = run(tools, 'tavolpack', ['-q', '-f', '-T', '1', '-o', out, input.file], work);
  fs.rmSync(out, {force: true});
  const classic = run(tools, 'tavolpack', ['-q', '-f', '--classic', '-o', out, input.file], work);
  fs.rmSync(out, {force: true});
  const dashD = run(tools, 'tavolpack', ['-q', '-f', '-d', '-o', out, packed], work);
  fs.rmSync(out, {force: true});
  fs.copyFileSync(packed, out);
  const ext = run(tools, 'tavolext', ['out'], work);
  fs.rmSync(out, {force: true});
  return {decode: {tavolext: ext, 'tavolpack -d': dashD}, pack: {'tavolpack -T 1': pack},
          classic: {'tavolpack --classic': classic}};
}

async function openInPage(page, file) {
  await page.setInputFiles('#file-input', file);
  const item = page.locator('section.item[data-name="' + path.basename(file) + '"]');
  await item.waitFor();
  await page.waitForFunction((el) => el.dataset.state, await item.elementHandle());
  return item;
}

// One job in the page, from the file given to the download started:
// {codec, whole} in seconds.
async function pageJob(page, file, button, encoder) {
  if (encoder) await page.check('input[name=encoder][value=' + encoder + ']');
  const start = process.hrtime.bigint();
  const item = await openInPage(page, file);
  const [download] = await Promise.all([page.waitForEvent('download', {timeout: 0}),
                                        item.getByRole('button', {name: button, exact: true}).click()]);
  const whole = Number(process.hrtime.bigint() - start) / 1e9;
  const timing = await page.evaluate(() => window.tavolTimings[window.tavolTimings.length - 1]);
  await download.delete();
  await item.getByRole('button', {name: 'Close ' + path.basename(file)}).click();
  return {codec: timing.codecMs / 1000, whole};
}

async function pageRun(page, input) {
  return {
    decode: await pageJob(page, input.file + '.tvl', 'Decode'),
    pack: await pageJob(page, input.file, 'Pack this file', 'optimal'),
    classic: await pageJob(page, input.file, 'Pack this file', 'classic'),
  };
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const speed = (bytes, seconds) => (bytes / (1 << 20) / seconds).toFixed(1);

function report(input, natives, pages) {
  const lines = [];
  for (const op of ['decode', 'pack', 'classic']) {
    const native = Object.keys(natives[0][op]).map(
        (name) => name + ' ' + speed(input.size, median(natives.map((n) => n[op][name]))));
    const codec = speed(input.size, median(pages.map((p) => p[op].codec)));
    const whole = speed(input.size, median(pages.map((p) => p[op].whole)));
    lines.push('| ' + input.name + ' | ' + op + ' | ' + native.join(', ') + ' | ' + codec + ' | ' +
               whole + ' |');
  }
  return lines;
}

async function main() {
  const given = options();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tavol-web-bench-'));
  const browser = await launchBrowser();
  try {
    const made = inputs(work, given.mib << 20);
    for (const input of made) {
      run(given.tools, 'tavolpack', ['-q', '-k', '-T', '1', input.file], work);
    }
    const page = await browser.context.newPage();
    await page.goto(pathToFileURL(path.join(given.web, 'tavol.html')).href);
    await page.waitForFunction(() => document.body.dataset.ready === 'yes');
    const version = await page.textContent('#version');
    console.log('tavol ' + version + ', ' + os.cpus().length + ' x ' + os.cpus()[0].model + ', ' +
                given.mib + ' MiB inputs, median of ' + given.runs + ' runs; MiB/s of the decoded bytes');
    console.log('| input | work | programs | page, codec | page, whole |');
    console.log('|---|---|---|---|---|');
    for (const input of made) {
      const natives = [];
      const pages = [];
      for (let r = 0; r < given.runs; r++) {
        natives.push(nativeRun(given.tools, input, work));
        pages.push(await pageRun(page, input));
      }
      for (const line of report(input, natives, pages)) console.log(line);
    }
  } finally {
    await browser.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
}

main().catch((err) => {
  process.stderr.write('bench/web_bench.js: ' + (err.stack || err.message) + '\n');
  process.exit(1);
});
