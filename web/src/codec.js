// The codec of the web page: the project's cores compiled to WebAssembly
// (build-web/tavol_module.js, web/codec/tavol_web.cpp), behind plain
// functions over Uint8Arrays (web-api.md is their contract). A plain
// script: it runs in a classic Web Worker beside the module's script, which
// defines createTavolModule, and in node through require.
"use strict";

// The module's factory: the page's global, else (node) the built file.
function tavolModuleFactory() {
  if (typeof createTavolModule === "function") return createTavolModule;
  const path = require("path");
  const file = process.env.TAVOL_WEB_MODULE || path.join(__dirname, "..", "..", "build-web", "tavol_module.js");
  return require(path.resolve(file));
}

async function createCodec(factory) {
  const m = await (factory || tavolModuleFactory())();
  const encoder = new TextEncoder();
  // Pointers and sizes are unsigned: the memory may pass 2 GiB.
  const u = (v) => v >>> 0;

  // Copies `bytes` into the module's memory; `use(pointer, size)` runs
  // with them there, and they are freed after.
  function withBytes(bytes, use) {
    const n = bytes.length;
    const p = u(m._tw_alloc(Math.max(n, 1)));
    if (p === 0) throw new Error("out of memory");
    try {
      m.HEAPU8.set(bytes, p);
      return use(p, n);
    } finally {
      m._tw_free(p);
    }
  }

  function withText(text, use) {
    return withBytes(encoder.encode(text + "\0"), (p) => use(p));
  }

  function resultText() {
    return m.UTF8ToString(u(m._tw_text()));
  }

  // Runs a call of the module: its result's files as {name, data} (data
  // copied out, owned by JS) and its text, or throws Error(why). The
  // module's memory for the result is given back either way.
  function call(run, onProgress) {
    m.onTavolProgress = onProgress || null;
    try {
      const ok = run();
      const text = resultText();
      if (!ok) return { ok: false, why: text };
      const files = [];
      const count = u(m._tw_count());
      for (let k = 0; k < count; ++k) {
        const p = u(m._tw_data(k));
        files.push({ name: m.UTF8ToString(u(m._tw_name(k))), data: m.HEAPU8.slice(p, p + u(m._tw_size(k))) });
      }
      return { ok: true, text, files };
    } finally {
      m.onTavolProgress = null;
      m._tw_release();
    }
  }

  function orThrow(r) {
    if (!r.ok) throw new Error(r.why);
    return r;
  }

  return {
    version: m.UTF8ToString(u(m._tw_version())),
    // The module's memory in bytes (it grows, never shrinks): for tests.
    memoryBytes: () => m.HEAPU8.length,

    listBank(bytes, fileName) {
      const r = withText(fileName, (name) => withBytes(bytes, (p, n) => call(() => m._tw_list(p, n, name))));
      if (!r.ok) return r;
      return Object.assign({ ok: true }, JSON.parse(r.text));
    },

    check(bytes) {
      const r = withBytes(bytes, (p, n) => call(() => m._tw_check(p, n)));
      return r.ok ? { ok: true, originalSize: Number(r.text) } : r;
    },

    decode(bytes, onProgress) {
      return orThrow(withBytes(bytes, (p, n) => call(() => m._tw_decode(p, n), onProgress))).files[0].data;
    },

    encode(bytes, options, onProgress) {
      const classic = options && options.classic ? 1 : 0;
      return orThrow(withBytes(bytes, (p, n) => call(() => m._tw_encode(p, n, classic), onProgress))).files[0].data;
    },

    unpack(bytes, bankName) {
      const r = orThrow(withText(bankName, (name) => withBytes(bytes, (p, n) => call(() => m._tw_unpack(p, n, name)))));
      return { folder: r.text, files: r.files };
    },

    // The files (and the bank beside them) are handed to the module one by
    // one, each written straight into the room it makes; the module takes
    // them all in tw_pack. Whatever stops the handing in, what was handed
    // in is given back: the next pack must not find it there.
    pack(files, bank) {
      const r = call(() => {
        const handIn = (data, room) => {
          const p = room();
          if (p === 0 && data.length !== 0) throw new Error("out of memory");
          m.HEAPU8.set(data, p);
        };
        try {
          for (const f of files) handIn(f.data, () => withText(f.name, (name) => u(m._tw_pack_file(name, f.data.length))));
          if (bank) handIn(bank, () => u(m._tw_pack_beside(bank.length)));
        } catch (err) {
          m._tw_pack_discard();
          throw err;
        }
        return m._tw_pack();
      });
      return orThrow(r).files[0];
    },
  };
}

if (typeof module === "object" && module.exports) module.exports = { createCodec };
