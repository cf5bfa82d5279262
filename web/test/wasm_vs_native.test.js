// The WebAssembly build converts like the program: for the fuzz seeds, the
// stored fuzz regressions, the bundled examples and the VGM recordings (plain,
// gzipped, and gzipped then damaged), under several command lines (refused
// ones too), the page's module, handed each file as the page hands it (a VGZ
// inflated by the browser's gzip, here Node's DecompressionStream), gives the
// same MIDI bytes, the same message and the same exit status as the native
// program given the same words and the same file.
//
//   node --no-experimental-fetch web/test/wasm_vs_native.test.js <page dir> <regtune> <source dir>
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const zlib = require('node:zlib');

const [pageDir, regtune, sourceDir] = process.argv.slice(2).map((p) => path.resolve(p));
const glue = require(path.join(pageDir, 'regtune-glue.js'));
const createRegtune = require(path.join(pageDir, 'regtune.js'));

const commandLines = [
  [],
  ['-opll'],
  ['-scc'],
  ['-nopsg', '-opll'],
  ['-nowheel', '-scc'],
  ['-ifreq', '60'],
  ['-ifreq', '2', '-opll'],
  ['-ifreq', '65537'],
  ['-ifreq', ' +300x'],
  ['-ifreq', 'abc'],
  ['-scc', '-opll'],
  ['-ifreq', '1'],
  ['-ifreq', '65538'],
  ['-opll', '-noopll', '-scc'],
  ['-nosuch'],
  ['-bendrange'],
  ['-auto'],
  ['-auto', '-noscc', '-bendrange'],
  ['-settle'],
  ['-opll', '-settle', '-nowheel'],
];

// A fuzz input is two bytes choosing the options, then the log (or, with bit
// 7, a made-up header's version and frequency bytes, then the body): see
// tests/support/convert_check.h. Returns the log and the command-line words.
const fuzzFrequencies = [0, 2, 9, 50, 60, 255, 1000, 65537];
function decodeFuzzInput(data) {
  if (data.length === 0) return { log: data, words: [] };
  const choice = data[0];
  const words = [];
  if (choice & 0x01) words.push('-nopsg');
  const other = (choice >> 1) & 0x03;
  if (other === 1) words.push('-scc');
  if (other >= 2) words.push('-opll');
  if (choice & 0x08) words.push('-nowheel');
  const ifreq = fuzzFrequencies[(choice >> 4) & 0x07];
  if (ifreq !== 0) words.push('-ifreq', String(ifreq));
  // The second byte chooses options that the fuzzer checks on its own.
  if ((choice & 0x80) === 0) return { log: data.subarray(2), words };
  const body = Math.min(data.length, 4);
  const log = new Uint8Array(16 + data.length - body);
  log.set([0x50, 0x53, 0x47, 0x1a, data.length > 2 ? data[2] % 18 : 16, data.length > 3 ? data[3] : 50]);
  log.set(data.subarray(body), 16);
  return { log, words };
}

// Each input: a name, its bytes, and the command lines to convert it with.
// The command lines for the VGM recordings: the chips left to the data, or chosen.
const vgmCommandLines = [
  [],
  ['-opll'],
  ['-scc'],
  ['-nopsg'],
  ['-noscc', '-noopll'],
  ['-ifreq', '60'],
  ['-scc', '-opll'],
  ['-bendrange'],
  ['-auto', '-nopsg'],
  ['-settle'],
];

// The command lines of the page's tracks and loops, for the bundled VGM and
// VGZ with their loop: format 1, passes of the loop, and counts refused.
const loopCommandLines = [
  ['-tracks'],
  ['-loops', '1'],
  ['-loops', '3'],
  ['-opll', '-tracks', '-loops', '2'],
  ['-loops', '0'],
  ['-loops', 'abc'],
  ['-loops', ''],
];

const isGzip = (bytes) => bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;

// Damaged copies of a gzip file `gz` (one member, no name, as Node's zlib
// writes it) of the VGM `vgm`: each kind of damage a download or a disk can
// do, at the places where the readers could tell it differently. The page's
// answer for each is the program's for the same file: a damaged trailer or
// bytes after the last member are a damaged file, as one cut in the middle
// is, and two members are the VGM as one member is.
function damaged(gz, vgm) {
  const header = 10;
  const trailer = gz.length - 8;
  const flip = (at) => {
    const copy = Buffer.from(gz);
    copy[at] ^= 0x55;
    return copy;
  };
  const half = vgm.length >> 1;
  const cut = gz.subarray(0, header + ((trailer - header) >> 1));
  return {
    'cut in its gzip header': { bytes: gz.subarray(0, 5) },
    'cut after its gzip header': { bytes: gz.subarray(0, header) },
    'cut after a few compressed bytes': { bytes: gz.subarray(0, header + 3) },
    'cut in the middle': { bytes: cut },
    'cut before its trailer': { bytes: gz.subarray(0, trailer) },
    'cut in its trailer': { bytes: gz.subarray(0, gz.length - 3) },
    'a byte of the compressed data changed': { bytes: flip(header + ((trailer - header) >> 1)) },
    'a wrong checksum': { bytes: flip(trailer) },
    'a wrong length': { bytes: flip(gz.length - 1) },
    'a wrong compression method': { bytes: flip(2) },
    'zero bytes after it': { bytes: Buffer.concat([gz, Buffer.alloc(16)]) },
    'other bytes after it': { bytes: Buffer.concat([gz, Buffer.from('these bytes are no gzip member')]) },
    'in two members': {
      bytes: Buffer.concat([zlib.gzipSync(vgm.subarray(0, half)), zlib.gzipSync(vgm.subarray(half))]),
    },
  };
}
const damageKinds = Object.keys(damaged(zlib.gzipSync(Buffer.alloc(64)), Buffer.alloc(64)));

// Gzip files whose content is no VGM, each with the program's way of saying so.
function notVgm() {
  const log = fs.readFileSync(path.join(sourceDir, 'examples/psg_tune.psg'));
  return {
    'a sound log gzipped': zlib.gzipSync(log),
    'a VGZ gzipped again': zlib.gzipSync(zlib.gzipSync(fs.readFileSync(path.join(sourceDir, 'tests/vgm_fixtures/opll_rhythm.vgm')))),
    'nothing gzipped': zlib.gzipSync(Buffer.alloc(0)),
    'three bytes of a VGM gzipped': zlib.gzipSync(Buffer.from('Vgm')),
  };
}

// Each input: a name, its bytes, and the command lines to convert it with.
// Every kind is there or the test fails: the seeds, the examples, the
// recordings, the VGZ fuzz seeds, each damage and each content that is no VGM.
function inputs(work) {
  const cases = [];
  const kinds = new Map();
  const add = (kind, what, file, lines) => {
    cases.push({ what, file, commandLines: lines });
    kinds.set(kind, (kinds.get(kind) || 0) + 1);
  };
  const write = (name, bytes) => {
    const file = path.join(work, 'in', name);
    fs.writeFileSync(file, bytes);
    return file;
  };
  for (const dir of ['fuzz/corpus', 'fuzz/regressions']) {
    for (const name of fs.readdirSync(path.join(sourceDir, dir)).sort()) {
      const { log, words } = decodeFuzzInput(new Uint8Array(fs.readFileSync(path.join(sourceDir, dir, name))));
      const file = write(`${name}.psg`, log);
      add(isGzip(log) ? 'VGZ fuzz seeds' : 'fuzz inputs', `${dir}/${name}`, file, [words].concat(commandLines));
    }
  }
  for (const name of fs.readdirSync(path.join(sourceDir, 'examples')).sort()) {
    const file = path.join(sourceDir, 'examples', name);
    if (name.endsWith('.psg')) add('examples', `examples/${name}`, file, commandLines);
    if (/\.vg[mz]$/.test(name)) add('VGM examples', `examples/${name}`, file, vgmCommandLines.concat(loopCommandLines));
  }
  // The logs and recordings of a driver that writes each pitch in two steps,
  // where -settle changes the most.
  const settle = path.join(sourceDir, 'tests/settle');
  for (const name of fs.readdirSync(settle).sort()) {
    if (!/\.(psg|vgm)$/.test(name)) continue;
    add('two-step driver', `tests/settle/${name}`, path.join(settle, name), [[], ['-settle'], ['-auto', '-settle', '-nowheel']]);
  }
  // The VGM recordings: plain, gzipped by Node's zlib and by gzip -9 with the
  // file's name in the header, and gzipped then damaged.
  const recordings = path.join(sourceDir, 'tests/vgm_fixtures');
  for (const name of fs.readdirSync(recordings).sort()) {
    if (!name.endsWith('.vgm')) continue;
    const file = path.join(recordings, name);
    const vgm = fs.readFileSync(file);
    const base = name.replace(/\.vgm$/, '');
    add('VGM recordings', `tests/vgm_fixtures/${name}`, file, vgmCommandLines);
    const gz = zlib.gzipSync(vgm);
    add('VGZ recordings', `${name} gzipped`, write(`${base}.vgz`, gz), vgmCommandLines);
    const named = spawnSync('gzip', ['-9', '-c', file]);
    assert.strictEqual(named.status, 0, 'gzip -9');
    add('VGZ recordings by gzip', `${name} by gzip -9`, write(`${base}_named.vgz`, named.stdout), [[]]);
    for (const [kind, { bytes }] of Object.entries(damaged(gz, vgm))) {
      const damagedName = `${base}_${kind.replace(/\W+/g, '_')}.vgz`;
      add(`VGZ ${kind}`, `${name} gzipped, ${kind}`, write(damagedName, bytes), [[], ['-auto', '-nopsg']]);
    }
  }
  for (const [kind, bytes] of Object.entries(notVgm())) {
    add(`gzip of ${kind}`, kind, write(`${kind.replace(/\W+/g, '_')}.vgz`, bytes), [[], ['-auto'], ['-nosuch']]);
  }
  const expected = ['fuzz inputs', 'VGZ fuzz seeds', 'examples', 'VGM examples', 'two-step driver', 'VGM recordings', 'VGZ recordings',
    'VGZ recordings by gzip'].concat(damageKinds.map((kind) => `VGZ ${kind}`),
    Object.keys(notVgm()).map((kind) => `gzip of ${kind}`));
  for (const kind of expected) assert.ok(kinds.get(kind) > 0, `no ${kind} to compare`);
  return cases;
}

function native(wasm, work, input, words) {
  const name = path.basename(input);
  fs.copyFileSync(input, path.join(work, name));
  const midi = path.join(work, glue.outputName(wasm, name));
  fs.rmSync(midi, { force: true });
  const run = spawnSync(regtune, words.concat([name, glue.outputName(wasm, name)]), {
    cwd: work,
    encoding: 'latin1',
    argv0: 'regtune',
  });
  // The banner's two lines come first; diagnostics follow on the error stream.
  const message = run.stdout.split('\n').slice(2).join('\n') + run.stderr;
  return {
    exitStatus: run.status,
    signal: run.signal,
    message,
    bytes: fs.existsSync(midi) ? fs.readFileSync(midi) : null,
  };
}

// How the module's result differs from the program's: a list of sentences.
function differences(got, expected) {
  const found = [];
  if (got.exitStatus !== expected.exitStatus) found.push(`exit status ${got.exitStatus}, the program's ${expected.exitStatus}`);
  if (got.message !== expected.message) found.push(`message ${JSON.stringify(got.message)}, the program's ${JSON.stringify(expected.message)}`);
  if (expected.bytes) {
    const midi = Buffer.concat(got.chunks.map((c) => Buffer.from(c.buffer, c.byteOffset, c.length)));
    if (got.length !== midi.length) found.push(`a length of ${got.length} for ${midi.length} bytes`);
    if (!midi.equals(expected.bytes)) found.push('MIDI bytes differ');
  } else {
    if (expected.exitStatus === 0) found.push('the program wrote no file');
    if (got.chunks.length !== 0) found.push('a MIDI file kept where the program kept none');
  }
  return found;
}

test('the WebAssembly module converts as the program does', async (t) => {
  const wasm = await glue.load(createRegtune);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'regtune-wasm-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  fs.mkdirSync(path.join(work, 'in'));
  const cases = inputs(work);
  let converted = 0;
  let runs = 0;
  const differing = [];
  for (const { what: input, file, commandLines: lines } of cases) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    // As the page opens a file: a VGZ inflated, anything else as it is.
    const source = await glue.open(new Blob([bytes]), () => glue.bytesSource(bytes));
    for (const words of lines) {
      const what = `${input} with [${words.join(' ')}]`;
      const expected = native(wasm, work, file, words);
      assert.strictEqual(expected.signal, null, `${what}: the program died of ${expected.signal}`);
      let got;
      try {
        got = glue.convert(wasm, source, path.basename(file), words);
      } catch (error) {
        assert.fail(`${what}: the module trapped: ${error.message}`);
      }
      ++runs;
      const found = differences(got, expected);
      if (found.length > 0) differing.push(`${what}: ${found.join('; ')}`);
      else if (expected.bytes) ++converted;
    }
  }
  if (differing.length > 0) {
    assert.fail(`${differing.length} of ${runs} conversions differ from the program's:\n${differing.join('\n')}`);
  }
  assert.ok(converted > runs / 2, `${converted} of ${runs} conversions made a file`);
  t.diagnostic(`${cases.length} inputs, ${runs} conversions, ${converted} MIDI files compared`);
});

test('a source that fails while it is read gives the command line\'s read message', async () => {
  const wasm = await glue.load(createRegtune);
  const log = new Uint8Array(fs.readFileSync(path.join(sourceDir, 'examples/psg_tune.psg')));
  let calls = 0;
  const failing = {
    size: log.length,
    read: (position, size) => {
      if (++calls > 1) throw new Error('the file went away');
      return log.subarray(position, position + Math.min(size, 64));
    },
  };
  const got = glue.convert(wasm, failing, 'psg_tune.psg', []);
  assert.strictEqual(got.exitStatus, 7);
  assert.strictEqual(got.message, 'Cannot read psg_tune.psg\nregtune: cannot read psg_tune.psg: I/O error\n');
  assert.strictEqual(got.chunks.length, 0);
});

test('progress is reported up to the whole size, and large outputs come in pieces', async () => {
  const wasm = await glue.load(createRegtune);
  // The PSG example played 1000 times over: one header, the bodies one after another.
  const log = new Uint8Array(fs.readFileSync(path.join(sourceDir, 'examples/psg_tune.psg')));
  const body = log.subarray(16);
  const long = new Uint8Array(16 + body.length * 1000);
  long.set(log.subarray(0, 16));
  for (let i = 0; i < 1000; ++i) long.set(body, 16 + i * body.length);
  const seen = [];
  const got = glue.convert(wasm, glue.bytesSource(long), 'long.psg', [], (done, total) => seen.push([done, total]));
  assert.strictEqual(got.status, 0);
  assert.deepStrictEqual(seen[seen.length - 1], [long.length, long.length]);
  assert.ok(seen.length > 1, 'more than one report');
  assert.ok(got.chunks.length > 1, 'more than one piece');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'regtune-wasm-'));
  try {
    fs.mkdirSync(path.join(work, 'in'));
    fs.writeFileSync(path.join(work, 'in', 'long.psg'), long);
    const expected = native(wasm, work, path.join(work, 'in', 'long.psg'), []);
    const midi = Buffer.concat(got.chunks.map((c) => Buffer.from(c)));
    assert.ok(midi.equals(expected.bytes), 'the pieces join into the program\'s file');
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test('the module has no zlib of its own: a VGZ handed over as it is cannot be read', async () => {
  const wasm = await glue.load(createRegtune);
  const vgz = new Uint8Array(zlib.gzipSync(fs.readFileSync(path.join(sourceDir, 'tests/vgm_fixtures/opll_rhythm.vgm'))));
  const got = glue.convert(wasm, glue.bytesSource(vgz), 'opll_rhythm.vgz', []);
  assert.strictEqual(got.exitStatus, 7);
  assert.strictEqual(
    got.message,
    'Cannot read opll_rhythm.vgz\nregtune: cannot read opll_rhythm.vgz: this build reads no gzip data; the page or the program inflates it\n',
  );
  // The same file as the page opens it converts.
  const opened = glue.convert(wasm, await glue.open(new Blob([vgz]), null), 'opll_rhythm.vgz', []);
  assert.strictEqual(opened.exitStatus, 0);
  assert.ok(opened.length > 0);
});
