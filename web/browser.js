'use strict';
// The system's Chromium, driven by playwright-core: no browser is ever
// downloaded. TAVOL_CHROMIUM names the program, else `chromium` on PATH.
// Shared by the page's tests, its screenshot and its benchmark.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

const quietFlags = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-gpu',
  '--disable-default-apps',
  '--disable-extensions',
];

function findChromium() {
  if (process.env.TAVOL_CHROMIUM) return process.env.TAVOL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('no chromium on PATH: install it (scripts/setup web) or set TAVOL_CHROMIUM');
}

// Returns {context, close}: a persistent context in a fresh profile folder,
// which close() removes. Downloads are accepted, so that their event fires.
async function launchBrowser(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavol-chromium-'));
  const args = [...quietFlags];
  // Running as root, Chromium refuses its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: findChromium(),
      headless: true,
      args,
      acceptDownloads: true,
      viewport: options.viewport || {width: 1100, height: 800},
      colorScheme: options.colorScheme || 'light',
    });
  } catch (err) {
    fs.rmSync(profile, {recursive: true, force: true});
    throw err;
  }
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}

module.exports = {launchBrowser, findChromium};
