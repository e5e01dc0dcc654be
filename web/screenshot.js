#!/usr/bin/env node
'use strict';
// The README's picture: `node web/screenshot.js [BUILD [OUT]]` opens
// BUILD/tavol.html (build-web) in the system's headless Chromium, with
// examples/sound.bin and examples/data.bin open, and writes OUT
// (docs/web-page.png).
const path = require('node:path');
const {pathToFileURL} = require('node:url');
const {launchBrowser} = require('./browser.js');

const root = path.resolve(__dirname, '..');

async function main() {
  const build = path.resolve(process.argv[2] || path.join(root, 'build-web'));
  const out = path.resolve(process.argv[3] || path.join(root, 'docs', 'web-page.png'));
  const browser = await launchBrowser({viewport: {width: 1000, height: 900}});
  try {
    const page = await browser.context.newPage();
    await page.goto(pathToFileURL(path.join(build, 'tavol.html')).href);
    await page.waitForFunction(() => document.body.dataset.ready === 'yes');
    const files = ['sound.bin', 'data.bin'].map((name) => path.join(root, 'examples', name));
    await page.setInputFiles('#file-input', files);
    await page.waitForFunction(() => document.querySelectorAll('section.item[data-state=open]').length === 2);
    await page.locator('details').first().evaluate((details) => { details.open = true; });
    await page.screenshot({path: out, fullPage: true});
  } finally {
    await browser.close();
  }
  process.stdout.write(out + '\n');
}

main().catch((err) => {
  process.stderr.write('web/screenshot.js: ' + err.message + '\n');
  process.exit(1);
});
