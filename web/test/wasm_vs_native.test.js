// The WebAssembly build converts like the program: for the fuzz seeds, the
// stored fuzz regressions and the bundled examples, under several command
// lines (refused ones too), the page's module gives the same MIDI bytes, the
// same message and the same exit status as the native program given the
// same words.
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
// The library reads VGM files when its header says so.
const readsVgm = /VGM/.test(fs.readFileSync(path.join(sourceDir, 'include/regtune/regtune.h'), 'latin1'));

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
];

// A fuzz input is one byte choosing the options, then the log (or, with bit
// 7, a made-up header's version and frequency bytes, then the body): see
// fuzz/convert_check.h. Returns the log and the command-line words.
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
  if ((choice & 0x80) === 0) return { log: data.subarray(1), words };
  const body = Math.min(data.length, 3);
  const log = new Uint8Array(16 + data.length - body);
  log.set([0x50, 0x53, 0x47, 0x1a, data.length > 1 ? data[1] % 18 : 16, data.length > 2 ? data[2] : 50]);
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
];

function inputs(work) {
  const cases = [];
  for (const dir of ['fuzz/corpus', 'fuzz/regressions']) {
    for (const name of fs.readdirSync(path.join(sourceDir, dir)).sort()) {
      const { log, words } = decodeFuzzInput(new Uint8Array(fs.readFileSync(path.join(sourceDir, dir, name))));
      const file = path.join(work, 'in', `${name}.psg`);
      fs.writeFileSync(file, log);
      cases.push({ what: `${dir}/${name}`, file, commandLines: [words].concat(commandLines) });
    }
  }
  for (const name of fs.readdirSync(path.join(sourceDir, 'examples')).sort()) {
    if (name.endsWith('.psg')) {
      cases.push({ what: `examples/${name}`, file: path.join(sourceDir, 'examples', name), commandLines });
    }
  }
  // The VGM recordings, plain and gzipped, where the library reads them.
  const recordings = path.join(sourceDir, 'tests/vgm_fixtures');
  if (fs.existsSync(recordings) && readsVgm) {
    for (const name of fs.readdirSync(recordings).sort()) {
      if (!name.endsWith('.vgm')) continue;
      const file = path.join(recordings, name);
      cases.push({ what: `tests/vgm_fixtures/${name}`, file, commandLines: vgmCommandLines });
      const vgz = path.join(work, 'in', name.replace(/\.vgm$/, '.vgz'));
      fs.writeFileSync(vgz, zlib.gzipSync(fs.readFileSync(file)));
      cases.push({ what: `${name} gzipped`, file: vgz, commandLines: [[], ['-opll']] });
    }
  }
  return cases;
}

function native(work, input, words) {
  const name = path.basename(input);
  fs.copyFileSync(input, path.join(work, name));
  const midi = path.join(work, glue.outputName(name));
  fs.rmSync(midi, { force: true });
  const run = spawnSync(regtune, words.concat([name, glue.outputName(name)]), {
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

test('the WebAssembly module converts as the program does', async (t) => {
  const wasm = await glue.load(createRegtune);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'regtune-wasm-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  fs.mkdirSync(path.join(work, 'in'));
  const cases = inputs(work);
  assert.ok(cases.length > 10, 'the fuzz seeds and examples are there');
  let converted = 0;
  let runs = 0;
  for (const { what: input, file, commandLines: lines } of cases) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    for (const words of lines) {
      const what = `${input} with [${words.join(' ')}]`;
      const expected = native(work, file, words);
      assert.strictEqual(expected.signal, null, `${what}: the program died of ${expected.signal}`);
      let got;
      try {
        got = glue.convert(wasm, glue.bytesSource(bytes), path.basename(file), words);
      } catch (error) {
        assert.fail(`${what}: the module trapped: ${error.message}`);
      }
      ++runs;
      assert.strictEqual(got.exitStatus, expected.exitStatus, `${what}: exit status`);
      assert.strictEqual(got.message, expected.message, `${what}: message`);
      if (expected.bytes) {
        const midi = Buffer.concat(got.chunks.map((c) => Buffer.from(c.buffer, c.byteOffset, c.length)));
        assert.strictEqual(got.length, midi.length, `${what}: length`);
        assert.ok(midi.equals(expected.bytes), `${what}: MIDI bytes differ`);
        ++converted;
      } else {
        assert.notStrictEqual(expected.exitStatus, 0, `${what}: the program wrote a file`);
        assert.strictEqual(got.chunks.length, 0, `${what}: nothing kept after a refusal`);
      }
    }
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
  assert.strictEqual(got.message, 'Cannot read psg_tune.psg\n');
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
    const expected = native(work, path.join(work, 'in', 'long.psg'), []);
    const midi = Buffer.concat(got.chunks.map((c) => Buffer.from(c)));
    assert.ok(midi.equals(expected.bytes), 'the pieces join into the program\'s file');
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
