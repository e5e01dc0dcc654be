#!/usr/bin/env node
'use strict';
// Makes the page: `node web/build.js BUILD` reads BUILD/tavol_module.js (the
// codec module, its WebAssembly inside), web/src/codec.js, web/page/* and
// fflate's UMD build, and writes one self-contained BUILD/tavol.html. The
// worker's text (fflate, the module, codec.js, worker.js) goes in as a string
// that the page turns into a Blob URL, so the page needs no other file and
// works from disk as from any server.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const web = __dirname;

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (err) {
    throw new Error('cannot read ' + file + ': ' + err.message);
  }
}

// Text put inside a <script> or <style> element must not close it early.
function inline(text, tag, what) {
  if (new RegExp('</' + tag, 'i').test(text)) throw new Error(what + ' holds </' + tag);
  return text;
}

function fflateSource() {
  // Its package.json exports no path to the UMD build (npm ci in web/).
  return read(path.join(web, 'node_modules', 'fflate', 'umd', 'index.js'));
}

function workerSource(buildDir) {
  const parts = [
    ['fflate', fflateSource()],
    ['tavol_module.js', read(path.join(buildDir, 'tavol_module.js'))],
    ['codec.js', read(path.join(web, 'src', 'codec.js'))],
    ['worker.js', read(path.join(web, 'page', 'worker.js'))],
  ];
  return parts.map(([name, text]) => '// ---- ' + name + '\n' + text + '\n').join('');
}

function page(buildDir) {
  const template = read(path.join(web, 'page', 'index.html'));
  // As a JSON string with every "<" escaped, the worker's text can hold
  // anything, "</script>" included.
  const worker = 'window.TAVOL_WORKER_SOURCE = ' +
                 JSON.stringify(workerSource(buildDir)).replace(/</g, '\\u003c') + ';';
  const fills = {
    '/*@STYLE@*/': inline(read(path.join(web, 'page', 'style.css')), 'style', 'style.css'),
    '/*@WORKER@*/': worker,
    '/*@APP@*/': inline(read(path.join(web, 'page', 'app.js')), 'script', 'app.js'),
  };
  let html = template;
  for (const [mark, text] of Object.entries(fills)) {
    const at = html.indexOf(mark);
    if (at < 0 || html.indexOf(mark, at + 1) >= 0) throw new Error('index.html: ' + mark + ' not once');
    html = html.slice(0, at) + text + html.slice(at + mark.length);
  }
  return withHashes(html);
}

// The policy's 'unsafe-inline' for scripts and styles becomes the hashes of
// the page's own elements: a script or style put in the page by anything
// else does not run. The browser hashes their text with its line ends made
// "\n", and so must the build (a checkout may have "\r\n").
function withHashes(html) {
  html = html.replace(/\r\n?/g, '\n');
  for (const tag of ['script', 'style']) {
    const hashes = [];
    for (const [, text] of html.matchAll(new RegExp('<' + tag + '>([\\s\\S]*?)</' + tag + '>', 'g'))) {
      hashes.push("'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'");
    }
    const directive = tag + "-src 'unsafe-inline'";
    const at = html.indexOf(directive);
    if (at < 0 || html.indexOf(directive, at + 1) >= 0) throw new Error('index.html: ' + directive + ' not once');
    html = html.slice(0, at) + tag + '-src ' + hashes.join(' ') + html.slice(at + directive.length);
  }
  return html;
}

// Written beside and renamed, so that a failed build leaves the last page.
function writeWhole(file, text) {
  const temp = file + '.tmp-' + process.pid;
  try {
    fs.writeFileSync(temp, text);
    fs.renameSync(temp, file);
  } catch (err) {
    fs.rmSync(temp, {force: true});
    throw err;
  }
}

function main() {
  const args = process.argv.slice(2);
  if (args.length !== 1) {
    process.stderr.write('usage: node web/build.js BUILD\n' +
                         'Writes BUILD/tavol.html from BUILD/tavol_module.js and web/.\n');
    process.exit(2);
  }
  const out = path.join(args[0], 'tavol.html');
  try {
    writeWhole(out, page(args[0]));
  } catch (err) {
    process.stderr.write('web/build.js: ' + err.message + '\n');
    process.exit(1);
  }
  process.stdout.write(out + '\n');
}

main();
