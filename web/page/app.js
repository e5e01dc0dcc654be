'use strict';
// The page's main thread: it takes files in, asks the worker for the work
// and shows what comes back. It never holds a file's bytes: the worker reads
// the File objects and answers with Blobs, and a stored piece is a slice of
// its File (no copy).
(function () {
  const $ = (id) => document.getElementById(id);
  const jobs = new Map(); // job id -> {resolve, reject, label, started}
  const items = new Map(); // item id -> {urls: [], element}
  let nextId = 1;
  let worker = null;
  let barTimer = null;

  // What each job took, for bench/web_bench.js: {op, name, bytesIn, bytesOut,
  // codecMs, workerMs, pageMs, moduleBytes}.
  window.tavolTimings = [];

  function say(text, kind) {
    const p = document.createElement('p');
    p.textContent = text;
    if (kind) p.className = kind;
    const box = $('messages');
    box.appendChild(p);
    while (box.childElementCount > 12) box.firstElementChild.remove();
  }

  function showBar() {
    const running = jobs.values().next().value;
    if (!running) return;
    $('progress-label').textContent = running.label;
    $('work').hidden = false;
  }

  function updateBar(job, done, total) {
    const bar = $('progress');
    if (total > 0) {
      bar.max = total;
      bar.value = done;
    } else {
      bar.removeAttribute('value');
    }
    if (jobs.values().next().value === job) $('progress-label').textContent = job.label;
  }

  function jobEnded(id) {
    jobs.delete(id);
    if (jobs.size > 0) return;
    clearTimeout(barTimer);
    barTimer = null;
    $('work').hidden = true;
    $('progress').removeAttribute('value');
  }

  // Runs op in the worker; the progress bar shows when a job takes more
  // than a moment.
  function job(op, fields, label) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      jobs.set(id, {resolve, reject, label, started: performance.now()});
      if (!barTimer) barTimer = setTimeout(showBar, 250);
      worker.postMessage(Object.assign({id, op}, fields));
    });
  }

  function onWorkerMessage(event) {
    const msg = event.data;
    if (msg.type === 'ready') {
      $('version').textContent = msg.version;
      document.body.dataset.ready = 'yes';
      return;
    }
    if (msg.type === 'failed') {
      say('The codec could not start: ' + msg.message, 'error');
      document.body.dataset.ready = 'failed';
      return;
    }
    const running = jobs.get(msg.id);
    if (!running) return;
    if (msg.type === 'progress') return updateBar(running, msg.done, msg.total);
    jobEnded(msg.id);
    msg.pageMs = performance.now() - running.started;
    if (msg.type === 'result') running.resolve(msg);
    else running.reject(new Error(msg.message));
    if (msg.moduleBytes > releaseAbove && jobs.size === 0) restartWorker();
  }

  // The module's memory grows and never shrinks: after a large job, with
  // nothing else asked, a fresh worker takes the old one's place, so that
  // a page that once decoded a large file does not hold its memory for good.
  // The Blobs the old one made are the page's.
  const releaseAbove = 256 << 20;
  function restartWorker() {
    worker.terminate();
    startWorker();
  }

  function startWorker() {
    const source = new Blob([window.TAVOL_WORKER_SOURCE], {type: 'text/javascript'});
    worker = new Worker(URL.createObjectURL(source));
    worker.onmessage = onWorkerMessage;
    worker.onerror = (event) => {
      say('The worker stopped: ' + (event.message || 'an error'), 'error');
      document.body.dataset.ready = 'failed';
    };
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (key === 'class') node.className = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) node.append(child);
    return node;
  }

  function bytesText(n) {
    return n === 1 ? '1 byte' : n + ' bytes';
  }

  function encoderChoice() {
    return document.querySelector('input[name=encoder]:checked').value === 'classic';
  }

  // A download link for blob, kept in the item (its URL is revoked when
  // the item is closed), and followed once at once. Nothing for an item
  // closed while its job ran.
  function offer(item, place, blob, name, text) {
    const held = items.get(item);
    if (!held) return document.createTextNode('');
    const url = URL.createObjectURL(blob);
    held.urls.push(url);
    const link = el('a', {href: url, download: name}, text || name);
    place.append(link);
    link.click();
    return link;
  }

  function record(op, name, bytesIn, result) {
    window.tavolTimings.push({op, name, bytesIn, bytesOut: result.size, codecMs: result.codecMs,
                              workerMs: result.workerMs, pageMs: result.pageMs,
                              moduleBytes: result.moduleBytes});
  }

  // Runs a job for a button: the button waits while it runs, a failure is
  // said in the messages, in plain words. A disabled button loses the
  // focus: where it had it, it is given back (unless the focus went
  // elsewhere meanwhile), so that a keyboard user goes on from there;
  // run(focused) is told whether it had it.
  async function fromButton(button, what, run) {
    const focused = document.activeElement === button;
    button.disabled = true;
    try {
      await run(focused);
    } catch (err) {
      say(what + ': ' + err.message, 'error');
    } finally {
      button.disabled = false;
      if (focused && button.isConnected && focusIsLost()) button.focus();
    }
  }

  function focusIsLost() {
    return !document.activeElement || document.activeElement === document.body;
  }

  function closeItem(item) {
    const held = items.get(item);
    if (!held) return;
    for (const url of held.urls) URL.revokeObjectURL(url);
    held.element.remove();
    items.delete(item);
    $('file-input').focus();
  }

  function itemShell(title, kindText) {
    const item = nextId++;
    const heading = 'item-' + item;
    const element = el('section', {class: 'item', 'aria-labelledby': heading});
    element.dataset.name = title;
    const close = el('button', {type: 'button', class: 'secondary'}, 'Close');
    close.setAttribute('aria-label', 'Close ' + title);
    close.addEventListener('click', () => closeItem(item));
    const summary = el('p', {class: 'summary'}, kindText);
    const actions = el('div', {class: 'actions'});
    const downloads = el('div', {class: 'downloads', role: 'group',
                                     'aria-label': 'Made from ' + title});
    element.append(el('h2', {id: heading}, title), summary, actions, downloads);
    actions.append(close);
    $('items').append(element);
    items.set(item, {urls: [], element});
    return {item, element, summary, actions, downloads};
  }

  function actionButton(shell, text, onClick) {
    const button = el('button', {type: 'button'}, text);
    button.addEventListener('click', () => onClick(button));
    shell.actions.insertBefore(button, shell.actions.lastElementChild);
    return button;
  }

  // tavolpack -d -k's name: NAME for NAME.tvl, ".tvl" spelt so, else FILE.out.
  function decodedName(name) {
    return name.endsWith('.tvl') && name.length > 4 ? name.slice(0, -4) : name + '.out';
  }

  function packButton(shell, file) {
    actionButton(shell, 'Pack this file', (button) => {
      const classic = encoderChoice();
      const how = classic ? 'classic encoder' : 'optimal parse';
      return fromButton(button, 'Packing ' + file.name, async () => {
        const result = await job('encodeFile', {file, classic},
                                 'Packing ' + file.name + ' (' + how + ')');
        record(classic ? 'pack-classic' : 'pack', file.name, file.size, result);
        offer(shell.item, shell.downloads, result.blob, file.name + '.tvl',
              file.name + '.tvl (' + how + ', ' + bytesText(result.size) + ')');
        say(file.name + ': packed into ' + bytesText(result.size) + ' (' + how + ')', 'done');
      });
    });
  }

  function decodeButton(shell, file, text) {
    actionButton(shell, text, (button) => fromButton(button, file.name, async () => {
      const result = await job('decodeFile', {file}, 'Decoding ' + file.name);
      record('decode', file.name, file.size, result);
      const name = decodedName(file.name);
      offer(shell.item, shell.downloads, result.blob, name,
            name + ' (decoded, ' + bytesText(result.size) + ')');
      say(file.name + ': decoded into ' + bytesText(result.size), 'done');
    }));
  }

  function hex(n) {
    return '0x' + n.toString(16).padStart(5, '0');
  }

  function pieceRow(shell, file, piece) {
    const stored = URL.createObjectURL(file.slice(piece.offset, piece.offset + piece.size));
    items.get(shell.item).urls.push(stored);
    const take = el('td', {}, el('a', {href: stored, download: piece.name,
                                       'aria-label': piece.name + ' as stored'}, 'as stored'));
    if (piece.compressed) {
      const button = el('button', {type: 'button', 'aria-label': 'Decode ' + piece.name}, 'decoded');
      button.addEventListener('click', () => fromButton(button, piece.name, async (focused) => {
        const result = await job('decodePiece', {file, offset: piece.offset,
                                                 size: piece.size}, 'Decoding ' + piece.name);
        record('decode-piece', piece.name, piece.size, result);
        const link = offer(shell.item, button.parentNode, result.blob, piece.name, 'decoded');
        if (link.setAttribute) link.setAttribute('aria-label', piece.name + ' decoded');
        button.replaceWith(link);
        if (focused && link.focus && focusIsLost()) link.focus();
      }));
      take.append(' ', button);
    }
    return el('tr', {}, el('td', {class: 'num'}, String(piece.number)),
              el('td', {class: 'num'}, hex(piece.offset)),
              el('td', {class: 'num'}, String(piece.size)),
              el('th', {scope: 'row', class: 'name'}, piece.name),
              el('td', {}, piece.compressed ? 'yes' : 'no'),
              el('td', {class: 'num'}, piece.originalSize === null ? '-' : String(piece.originalSize)),
              take);
  }

  function pieceTable(shell, file, bank) {
    const head = el('tr', {});
    for (const [text, cls] of [['Piece', 'num'], ['Offset', 'num'], ['Size', 'num'], ['Name', ''],
                               ['Compressed', ''], ['Original size', 'num'], ['Download', '']]) {
      head.append(el('th', {scope: 'col', class: cls}, text));
    }
    const body = el('tbody', {});
    for (const piece of bank.pieces) body.append(pieceRow(shell, file, piece));
    const table = el('table', {class: 'pieces'},
                     el('caption', {}, 'The pieces of ' + file.name + ', as tabsplit names them'),
                     el('thead', {}, head), body);
    const listing = el('details', {}, el('summary', {}, "tabsplit's listing"),
                       el('pre', {class: 'listing'}, bank.listing));
    shell.element.append(el('div', {class: 'table-wrap'}, table), listing);
  }

  function zipButton(shell, file) {
    actionButton(shell, 'Download all as .zip', (button) => fromButton(button, file.name, async () => {
      const result = await job('zipBank', {file, name: file.name},
                               'Unpacking ' + file.name + ' into a .zip');
      record('zip', file.name, file.size, result);
      offer(shell.item, shell.downloads, result.blob, result.folder + '.zip',
            result.folder + '.zip (' + bytesText(result.size) + ')');
      say(file.name + ': unpacked into ' + result.folder + '.zip', 'done');
    }));
  }

  function showBank(shell, file, bank) {
    const count = bank.pieces.length;
    shell.summary.textContent = 'A bank: ' + bytesText(bank.size) + ', ' + count +
        (count === 1 ? ' piece, ' : ' pieces, ') + bytesText(bank.notInPieces) + ' in no piece.';
    zipButton(shell, file);
    pieceTable(shell, file, bank);
  }

  function packFolderButton(shell, fields, title, text) {
    actionButton(shell, text, (button) => fromButton(button, title, async () => {
      const result = await job('packFolder', fields,
                               'Packing ' + title + ' into its bank');
      record('pack-folder', title, 0, result);
      offer(shell.item, shell.downloads, result.blob, result.name,
            result.name + ' (' + bytesText(result.size) + ')');
      say(title + ': packed into ' + result.name + ' (' + bytesText(result.size) + ')', 'done');
    }));
  }

  function showZip(shell, file, zip) {
    const n = zip.folders.length;
    shell.summary.textContent = n === 1
        ? 'A .zip of a folder of tavol unpack (' + zip.folders[0].count + ' files).'
        : 'A .zip of ' + n + ' folders of tavol unpack.';
    for (const f of zip.folders) {
      const title = n === 1 ? file.name : file.name + ' (' + (f.folder || 'its top level') + ')';
      packFolderButton(shell, {file, folder: f.folder}, title,
                       n === 1 ? 'Pack into its bank' : 'Pack ' + (f.folder || 'the top level') +
                       ' into its bank');
    }
  }

  function showFile(shell, file, info) {
    const {bank, check} = info;
    const isBank = bank.ok && bank.pieces.length > 0;
    const parts = [];
    if (isBank) showBank(shell, file, bank);
    if (check.ok) {
      parts.push('Compressed data: it decodes to ' + bytesText(check.originalSize) + '.');
      decodeButton(shell, file, 'Decode');
    }
    if (!isBank && !check.ok) {
      parts.push(bytesText(info.size) + '. Not a bank: ' + (bank.ok ? 'it holds no piece' : bank.why) +
                 '. As compressed data: ' + check.why + '.');
      if (info.zip) parts.push('Not a .zip of this page: ' + info.zip.why + '.');
    }
    if (parts.length) {
      const text = el('p', {class: isBank ? 'summary' : 'summary why'}, parts.join(' '));
      shell.summary.after(text);
      if (!isBank) shell.summary.remove();
      if (!isBank && !check.ok) say(file.name + ': ' + parts.join(' '));
    }
    packButton(shell, file);
  }

  async function openFile(file) {
    const shell = itemShell(file.name, 'Reading ' + bytesText(file.size) + '...');
    try {
      const result = await job('open', {file}, 'Reading ' + file.name);
      record('open', file.name, file.size, result);
      if (result.info.zip && result.info.zip.ok) showZip(shell, file, result.info.zip);
      else showFile(shell, file, result.info);
      shell.element.dataset.state = 'open';
    } catch (err) {
      shell.element.dataset.state = 'failed';
      shell.summary.textContent = 'Could not be read: ' + err.message;
      say(file.name + ': ' + err.message, 'error');
    }
  }

  // A folder of tavol unpack: its files, the names of its sub-folders
  // (tavol pack refuses a folder with one) and the files beside it (among
  // them, perhaps, the bank it was unpacked from).
  function openFolder(folder, files, folders) {
    const title = folder.split('/').pop() || folder;
    const cut = folder.lastIndexOf('/');
    const beside = folders.get(cut < 0 ? '' : folder.slice(0, cut)) || [];
    const subfolders = new Set();
    for (const other of folders.keys()) {
      if (other.startsWith(folder + '/')) subfolders.add(other.slice(folder.length + 1).split('/')[0]);
    }
    const shell = itemShell(title, 'A folder of tavol unpack, ' + files.length + ' files.');
    packFolderButton(shell, {files, subfolders: [...subfolders], beside}, title, 'Pack into its bank');
    shell.element.dataset.state = 'open';
  }

  // entries: [{path, file}], path relative ("sound/sound.000"). A folder
  // holding a tavol.json is one folder of tavol unpack; every other file is
  // opened on its own.
  function openEntries(entries) {
    const folders = new Map();
    for (const entry of entries) {
      const cut = entry.path.lastIndexOf('/');
      const folder = cut < 0 ? '' : entry.path.slice(0, cut);
      if (!folders.has(folder)) folders.set(folder, []);
      folders.get(folder).push({name: entry.path.slice(cut + 1), file: entry.file});
    }
    const order = [...folders.keys()].sort();
    for (const folder of order) {
      const files = folders.get(folder);
      if (folder !== '' && files.some((f) => f.name === 'tavol.json')) openFolder(folder, files, folders);
      else files.forEach((f) => openFile(f.file));
    }
  }

  function entryFile(entry) {
    return new Promise((resolve, reject) => entry.file(resolve, reject));
  }

  async function walk(entry, out) {
    if (entry.isFile) {
      out.push({path: entry.fullPath.replace(/^\/+/, ''), file: await entryFile(entry)});
      return;
    }
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const child of batch) await walk(child, out);
    }
  }

  async function onDrop(event) {
    event.preventDefault();
    $('drop').classList.remove('over');
    const transfer = event.dataTransfer;
    if (!transfer) return;
    const entries = [];
    const roots = [];
    for (const item of transfer.items || []) {
      if (item.kind !== 'file') continue;
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry && entry.isDirectory) roots.push(entry);
      else if (item.getAsFile()) entries.push({path: item.getAsFile().name, file: item.getAsFile()});
    }
    if (!transfer.items) for (const file of transfer.files) entries.push({path: file.name, file});
    try {
      for (const root of roots) await walk(root, entries);
    } catch (err) {
      say('The folder could not be read: ' + err.message, 'error');
    }
    openEntries(entries);
  }

  function wireInputs() {
    const input = $('file-input');
    input.addEventListener('change', () => {
      openEntries([...input.files].map((file) => ({path: file.name, file})));
      input.value = '';
    });
    const folderInput = $('folder-input');
    $('folder-button').addEventListener('click', () => folderInput.click());
    folderInput.addEventListener('change', () => {
      openEntries([...folderInput.files].map((file) => ({path: file.webkitRelativePath || file.name,
                                                         file})));
      folderInput.value = '';
    });
    // A drop anywhere opens the files; the browser must never navigate to
    // a dropped file instead.
    window.addEventListener('dragover', (event) => {
      event.preventDefault();
      $('drop').classList.add('over');
    });
    window.addEventListener('dragleave', (event) => {
      if (!event.relatedTarget) $('drop').classList.remove('over');
    });
    window.addEventListener('drop', onDrop);
  }

  wireInputs();
  startWorker();
})();
