// The web codec (build-web/tavol_module.js through web/src/codec.js)
// against the programs themselves ($TAVOL_TEST_TOOLS, by default build/):
// the same listings, pieces, bytes, manifests and messages, each program
// run in a folder of its own.
"use strict";
const { test, before } = require("node:test");
const assert = require("node:assert");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { createCodec } = require("../src/codec.js");

const root = path.join(__dirname, "..", "..");
const tools = path.resolve(process.env.TAVOL_TEST_TOOLS || path.join(root, "build"));
const examples = path.join(root, "examples");

let codec;
before(async () => {
  codec = await createCodec();
});

// A folder of its own holding `files` ({name: bytes}); `body(dir)` runs in
// it, and the folder goes after.
function inFolder(files, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tavol-web-"));
  try {
    for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), data);
    return body(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function run(dir, tool, args) {
  const r = spawnSync(path.join(tools, tool), args, { cwd: dir, maxBuffer: 1 << 30 });
  assert.ok(!r.error, `${tool} ran: ${r.error}`);
  return { status: r.status, out: r.stdout, err: r.stderr.toString() };
}

const u8 = (b) => new Uint8Array(b.buffer, b.byteOffset, b.length);
const same = (a, b, what) => assert.ok(Buffer.from(a).equals(Buffer.from(b)), `${what}: bytes differ`);

// Bytes that compress somewhat: words from a small table, by a fixed
// generator.
function data(n, seed) {
  const words = ["tavol", " bank ", "piece", "\0\0\0\0", "LZSS", "\xff\x01", " the ", "window"];
  const out = Buffer.alloc(n);
  let x = seed >>> 0 || 1;
  for (let k = 0; k < n; ) {
    x = (x * 1103515245 + 12345) >>> 0;
    const w = x >>> 16 & 3 ? words[x >>> 24 & 7] : String.fromCharCode(x >>> 8 & 255);
    for (let j = 0; j < w.length && k < n; ++j) out[k++] = w.charCodeAt(j);
  }
  return out;
}

// A bank of these pieces: the sizes' table, a zero entry when there are
// fewer than 20, zeros to offset 40, the pieces, then `after`.
function bankOf(pieces, after = Buffer.alloc(0)) {
  const head = Buffer.alloc(40);
  pieces.slice(0, 20).forEach((p, k) => head.writeUInt16BE(p.length, 2 * k));
  return Buffer.concat([head, ...pieces, after]);
}

// tavolpack's file of `bytes`.
function packed(bytes, classic) {
  return inFolder({ in: bytes }, (dir) => run(dir, "tavolpack", ["-c", "-T", "1", ...(classic ? ["--classic"] : []), "in"]).out);
}

// 21 pieces: the 21st entry is read from the first piece's first bytes,
// and the zero entry after it from the next two.
function bank21() {
  const pieces = [Buffer.concat([Buffer.from([0, 5, 0, 0]), data(60, 9)])];
  for (let k = 1; k < 20; ++k) pieces.push(k % 3 ? data(10 + k, k) : packed(data(300 + k, k), k % 2 === 0));
  pieces.push(data(5, 21));
  return bankOf(pieces);
}

const banks = [
  { name: "sound.bin", bytes: fs.readFileSync(path.join(examples, "sound.bin")) },
  { name: "mixed.bank", bytes: bankOf([data(100, 1), packed(data(4000, 2), false), packed(data(3000, 3), true)]) },
  { name: "junk.dat", bytes: bankOf([data(50, 4), packed(data(900, 5), false)], Buffer.from("junk after the pieces")) },
  { name: "twenty.bin", bytes: bankOf(Array.from({ length: 20 }, (_, k) => data(20 + k, 30 + k))) },
  { name: "more.bin", bytes: bank21() },
  { name: "empty.bin", bytes: Buffer.alloc(40) },
  { name: "noext", bytes: bankOf([packed(data(700, 6), true)]) },
];

const notBanks = [
  { name: "past.bin", bytes: Buffer.concat([bankOf([data(1000, 13)]).subarray(0, 500)]) },
  { name: "short.bin", bytes: Buffer.from([0, 100, 0, 0, 1, 2, 3]) },
  { name: "nothing.bin", bytes: Buffer.alloc(0) },
  { name: "data.txt", bytes: Buffer.from("\x41\x42\x43") },
];

// What `tavol list BANK` says of a file that is no bank.
const notBankWhy = (err, name) => err.replace(`error: ${name} is not a bank: `, "").trimEnd();

for (const b of banks) {
  test(`listBank ${b.name}: tabsplit's listing and pieces, tavol list's columns`, () => {
    const got = codec.listBank(u8(b.bytes), b.name);
    assert.strictEqual(got.ok, true);
    inFolder({ [b.name]: b.bytes }, (dir) => {
      const split = run(dir, "tabsplit", [b.name]);
      assert.strictEqual(got.listing, split.out.toString());
      for (const p of got.pieces) {
        same(fs.readFileSync(path.join(dir, p.name)), b.bytes.subarray(p.offset, p.offset + p.size), p.name);
      }
      const listed = JSON.parse(run(dir, "tavol", ["list", "--json", b.name]).out.toString()).banks[0];
      assert.strictEqual(got.size, listed.size);
      assert.strictEqual(got.xxh3, listed.xxh3);
      assert.strictEqual(got.notInPieces, listed.not_in_pieces);
      assert.deepStrictEqual(
        got.pieces,
        listed.pieces.map((p) => ({ number: p.number, offset: p.offset, size: p.size, compressed: p.compressed,
                                    originalSize: p.original_size, name: p.name })));
    });
  });
}

for (const b of notBanks) {
  test(`listBank ${b.name}: not a bank, with tavol list's reason`, () => {
    const got = codec.listBank(u8(b.bytes), b.name);
    inFolder({ [b.name]: b.bytes }, (dir) => {
      const listed = run(dir, "tavol", ["list", b.name]);
      assert.strictEqual(listed.status, 1);
      assert.deepStrictEqual(got, { ok: false, why: notBankWhy(listed.err, b.name) });
      assert.throws(() => codec.unpack(u8(b.bytes), b.name), { message: got.why });
    });
  });
}

// Compressed files: the example, and tavolpack's of generated data.
const compressedFiles = [{ name: "data.bin", bytes: fs.readFileSync(path.join(examples, "data.bin")) }];
inFolder({ "gen.txt": data(300000, 7), "tiny.txt": data(1, 8) }, (dir) => {
  for (const n of ["gen.txt", "tiny.txt"])
    compressedFiles.push({ name: n + ".tvl", bytes: run(dir, "tavolpack", ["-c", "-T", "1", n]).out });
});

for (const c of compressedFiles) {
  test(`decode ${c.name}: tavolext's bytes, tavolpack -t's size`, () => {
    let told = 0;
    const got = codec.decode(u8(c.bytes), (done, total) => {
      assert.ok(done <= total);
      told = done;
    });
    inFolder({ [c.name]: c.bytes }, (dir) => {
      const t = run(dir, "tavolpack", ["-t", c.name]);
      assert.strictEqual(t.err + t.out.toString(), `${c.name}: ok (${got.length} bytes)\n`);
      run(dir, "tavolext", [c.name]);
      same(got, fs.readFileSync(path.join(dir, c.name)), c.name);
    });
    assert.strictEqual(told, got.length);
    assert.deepStrictEqual(codec.check(u8(c.bytes)), { ok: true, originalSize: got.length });
  });
}

// Files that are not well-formed: tavolpack -t's verdict, and -d's error.
const good = compressedFiles[1].bytes;
const badFiles = [
  { name: "plain.txt", bytes: data(5000, 11) },
  { name: "cut.tvl", bytes: good.subarray(0, good.length - 7) },
  { name: "after.tvl", bytes: Buffer.concat([good, Buffer.from([0xff, 1, 2])]) },
  { name: "three.tvl", bytes: Buffer.from([0, 0, 1]) },
];
for (const c of badFiles) {
  test(`check and decode ${c.name}: tavolpack's verdict`, () => {
    const got = codec.check(u8(c.bytes));
    inFolder({ [c.name]: c.bytes }, (dir) => {
      const t = run(dir, "tavolpack", ["-t", c.name]);
      assert.strictEqual(t.status, 1);
      assert.deepStrictEqual(got, { ok: false, why: (t.err + t.out.toString()).replace(`${c.name}: `, "").trimEnd() });
      const d = run(dir, "tavolpack", ["-d", "-c", c.name]);
      assert.match(d.err, new RegExp(`^error: ${c.name}: `));
      assert.ok(d.err.includes(got.why), d.err);
    });
    assert.throws(() => codec.decode(u8(c.bytes)), { message: got.why });
  });
}

const toEncode = [
  { name: "gen", bytes: data(200000, 12) },
  { name: "text", bytes: fs.readFileSync(path.join(root, "README.md")) },
  { name: "one", bytes: Buffer.from("x") },
  { name: "empty", bytes: Buffer.alloc(0) },
];
for (const e of toEncode) {
  for (const classic of [false, true]) {
    test(`encode ${e.name}${classic ? " --classic" : ""}: tavolpack's bytes, decoded back`, () => {
      const got = codec.encode(u8(e.bytes), { classic });
      inFolder({ [e.name]: e.bytes }, (dir) => {
        const args = ["-c", "-f", "-T", "1", ...(classic ? ["--classic"] : []), e.name];
        same(got, run(dir, "tavolpack", args).out, "packed");
      });
      same(codec.decode(got), e.bytes, "decoded");
    });
  }
}

// The folder `tavol unpack` makes, as {name: bytes}.
function unpackedByTavol(b) {
  return inFolder({ [b.name]: b.bytes }, (dir) => {
    const r = run(dir, "tavol", ["unpack", "-q", "-C", "out", b.name]);
    assert.strictEqual(r.status, 0, r.err);
    const files = {};
    for (const n of fs.readdirSync(path.join(dir, "out"))) files[n] = fs.readFileSync(path.join(dir, "out", n));
    return files;
  });
}

const asFiles = (folder) => Object.entries(folder).map(([name, data]) => ({ name, data: u8(data) }));

for (const b of banks) {
  test(`unpack and pack ${b.name}: tavol's folder and bank`, () => {
    const got = codec.unpack(u8(b.bytes), b.name);
    const folder = unpackedByTavol(b);
    assert.strictEqual(got.folder, b.name.includes(".") ? b.name.replace(/\.[^.]*$/, "") : b.name + ".d");
    assert.deepStrictEqual(got.files.map((f) => f.name).sort(), Object.keys(folder).sort());
    for (const f of got.files) same(f.data, folder[f.name], f.name);
    const back = codec.pack(asFiles(folder));
    assert.strictEqual(back.name, b.name);
    same(back.data, b.bytes, "packed");
  });
}

// A folder changed: tavol pack's bank, or its message without "error: " and
// the folder.
const mixed = banks[1];
const mixedStem = "mixed";
const packCases = [
  { name: "a raw piece changed", packs: true, change: (f) => { f[`${mixedStem}.000`] = data(120, 40); } },
  { name: "a compressed piece changed", packs: true, change: (f) => { f[`${mixedStem}.001`] = data(5000, 41); } },
  { name: "a piece missing", packs: false, change: (f) => { delete f[`${mixedStem}.002`]; } },
  { name: "a file added", packs: false, change: (f) => { f["extra.txt"] = Buffer.from("x"); } },
  { name: "the rest changed", packs: false, change: (f) => { f[`${mixedStem}.rest`] = Buffer.alloc(40, 1); } },
  { name: "an empty piece", packs: false, change: (f) => { f[`${mixedStem}.000`] = Buffer.alloc(0); } },
  { name: "no manifest", packs: false, change: (f) => { delete f["tavol.json"]; } },
  {
    name: "a newer format_version",
    packs: false,
    change: (f) => { f["tavol.json"] = Buffer.from(f["tavol.json"].toString().replace('"format_version": 1', '"format_version": 2')); },
  },
];
for (const c of packCases) {
  test(`pack with ${c.name}: as tavol pack`, () => {
    const folder = unpackedByTavol(mixed);
    c.change(folder);
    let got;
    try {
      got = codec.pack(asFiles(folder));
    } catch (e) {
      got = { error: e.message };
    }
    const files = {};
    for (const [n, d] of Object.entries(folder)) files[path.join("dir", n)] = d;
    inFolder({}, (dir) => {
      fs.mkdirSync(path.join(dir, "dir"));
      for (const [n, d] of Object.entries(files)) fs.writeFileSync(path.join(dir, n), d);
      const r = run(dir, "tavol", ["pack", "-q", "-o", "new.bank", "dir"]);
      assert.strictEqual(r.status, c.packs ? 0 : 1, r.err);
      if (r.status === 0) {
        assert.strictEqual(got.name, mixed.name);
        same(got.data, fs.readFileSync(path.join(dir, "new.bank")), "bank");
      } else {
        assert.deepStrictEqual(got, { error: r.err.trimEnd().replace(/^error: /, "").replace(/dir\//g, "") });
      }
    });
  });
}

test("a pack stopped while its files are handed in leaves nothing for the next", () => {
  const folder = asFiles(unpackedByTavol(banks[1]));
  const broken = [...folder.slice(0, 2), { name: "bad", data: null }];
  for (const k of [0, 1]) {
    assert.throws(() => codec.pack(broken), TypeError);
    same(codec.pack(folder).data, banks[1].bytes, `packed after ${k + 1}`);
  }
});

test("memory is given back after every call, failed ones too", () => {
  const b = banks[1];
  const big = u8(packed(data(4 << 20, 14), false));
  codec.decode(big);
  const before = codec.memoryBytes();
  for (let k = 0; k < 40; ++k) {
    codec.decode(big);
    codec.unpack(u8(b.bytes), b.name);
    assert.throws(() => codec.decode(big.subarray(0, big.length - 1)));
    assert.throws(() => codec.pack([{ name: "x", data: new Uint8Array(1 << 20) }]));
  }
  assert.strictEqual(codec.memoryBytes(), before);
});

// A bank whose piece 1 is compressed by hand, all literals, as no encoder
// of tavol would: tavol pack takes its stored bytes from the bank beside
// the folder, and so does pack given that bank.
function literalsOnly(plain) {
  const out = [Buffer.from([0, 0, plain.length >> 8, plain.length & 255])];
  for (let k = 0; k < plain.length; k += 8) out.push(Buffer.from([0xff]), plain.subarray(k, k + 8));
  return Buffer.concat(out);
}
const handBank = { name: "hand.bin", bytes: bankOf([packed(data(3000, 50), false), literalsOnly(data(2000, 51)), data(30, 52)]) };
const otherBank = Buffer.from(handBank.bytes);
otherBank[otherBank.length - 1] ^= 1;
const besideCases = [
  { name: "the bank beside", beside: handBank.bytes, packs: true },
  { name: "no bank beside", beside: null, packs: false },
  { name: "another bank beside", beside: otherBank, packs: false },
];
for (const c of besideCases) {
  test(`pack a piece no encoder makes, ${c.name}: as tavol pack`, () => {
    const folder = unpackedByTavol(handBank);
    assert.strictEqual(JSON.parse(folder["tavol.json"]).pieces[1].encoder, null);
    let got;
    try {
      got = codec.pack(asFiles(folder), c.beside && u8(c.beside));
    } catch (e) {
      got = { error: e.message };
    }
    const files = c.beside ? { "hand.bin": c.beside } : {};
    inFolder(files, (dir) => {
      fs.mkdirSync(path.join(dir, "hand"));
      for (const [n, d] of Object.entries(folder)) fs.writeFileSync(path.join(dir, "hand", n), d);
      const r = run(dir, "tavol", ["pack", "-q", "-f", "hand"]);
      assert.strictEqual(r.status, c.packs ? 0 : 1, r.err);
      if (c.packs) same(got.data, handBank.bytes, "packed");
      else assert.deepStrictEqual(got, { error: r.err.trimEnd().replace(/^error: /, "").replace(/hand\//g, "") });
    });
  });
}

// Well-formed files beyond what the module's buffers hold: groups of eight
// copies of 18 zeros, each 144 bytes out of 17 in.
function zerosPacked(groups) {
  const b = Buffer.alloc(4 + 17 * groups);
  b.writeUInt32BE(144 * groups, 0);
  for (let g = 0; g < groups; ++g) for (let t = 0; t < 8; ++t) b[4 + 17 * g + 2 + 2 * t] = 0x0f;
  return b;
}
test("decode of a file past the page's 2 GiB says so, and the codec goes on", () => {
  const big = zerosPacked(Math.ceil(2 ** 31 / 144));
  assert.deepStrictEqual(codec.check(u8(big)), { ok: true, originalSize: big.readUInt32BE(0) });
  assert.throws(() => codec.decode(u8(big)), {
    message: `it decodes to ${big.readUInt32BE(0)} bytes, more than the page can hold (2147483647 at most)`,
  });
  same(codec.decode(u8(zerosPacked(1000))), Buffer.alloc(144000), "decoded after");
});
