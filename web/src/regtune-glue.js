// One conversion through the WebAssembly wasm (regtune.js), shared by the
// page's worker and the Node tests. The options are command-line words, read
// by the command line's own scanner inside the wasm.
(function (root) {
  'use strict';

  const readBlock = 1 << 20;   // bytes asked of the source at a time
  const outputChunk = 1 << 20; // bytes per piece of the MIDI file kept
  const badOptions = 1;         // the status of a command line the program refuses
  const badCommand = 8;         // the status of a VGM cut short by a byte that is no command
  // chips written, chips converted, bad command's offset, chips turned off,
  // and for a VGM read twice: 1, the other chips its header names and its
  // data writes to, 1 where no regular interrupt was found, the rate counted
  const reportSize = 9;

  // The MIDI file's name for an input's: its last extension becomes .mid.
  function outputName(inputName) {
    const dot = inputName.lastIndexOf('.');
    return (dot > 0 ? inputName.slice(0, dot) : inputName) + '.mid';
  }

  // A source over bytes in memory.
  function bytesSource(bytes) {
    return { size: bytes.length, read: (position, size) => bytes.subarray(position, position + size) };
  }

  // A source over a File or Blob, read synchronously (in a worker).
  function blobSource(blob) {
    const reader = new FileReaderSync();
    return {
      size: blob.size,
      read: (position, size) => new Uint8Array(reader.readAsArrayBuffer(blob.slice(position, position + size))),
    };
  }

  // The MIDI file as it is pushed: pieces of outputChunk bytes, the last
  // one partly filled.
  class Output {
    constructor() {
      this.chunks = [];
      this.length = 0;
    }
    write(view) {
      let done = 0;
      while (done < view.length) {
        const used = this.length % outputChunk;
        if (used === 0) this.chunks.push(new Uint8Array(outputChunk));
        const count = Math.min(outputChunk - used, view.length - done);
        this.chunks[this.chunks.length - 1].set(view.subarray(done, done + count), used);
        done += count;
        this.length += count;
      }
      return 1;
    }
    overwrite(offset, view) {
      if (offset + view.length > this.length) return 0;
      for (let i = 0; i < view.length; ++i) {
        const at = offset + i;
        this.chunks[Math.floor(at / outputChunk)][at % outputChunk] = view[i];
      }
      return 1;
    }
    // The pieces, the last one cut to its length.
    finish() {
      const last = this.length % outputChunk;
      if (last !== 0) this.chunks[this.chunks.length - 1] = this.chunks[this.chunks.length - 1].slice(0, last);
      return this.chunks;
    }
  }

  function withStrings(wasm, strings, use) {
    const pointers = strings.map((text) => {
      const size = wasm.lengthBytesUTF8(text) + 1;
      const pointer = wasm._malloc(size);
      wasm.stringToUTF8(text, pointer, size);
      return pointer;
    });
    try {
      return use(pointers);
    } finally {
      pointers.forEach((pointer) => wasm._free(pointer));
    }
  }

  // Makes the module with `factory` (regtune.js's createRegtune), its
  // standard output and error stream caught line by line while
  // wasm.regtuneCatch is set, and otherwise sent to the console.
  function load(factory) {
    let wasm = null;
    const line = (stream, fallback) => (text) => {
      if (wasm && wasm.regtuneCatch) wasm.regtuneCatch[stream].push(text);
      else fallback(text);
    };
    return factory({ print: line('out', console.log), printErr: line('err', console.warn) }).then((module) => {
      wasm = module;
      return module;
    });
  }

  // What the program prints for the command line `argv` it refuses: its
  // standard output without the banner's two lines, then its error stream.
  function refusal(wasm, argv) {
    wasm.regtuneCatch = { out: [], err: [] };
    try {
      withArgv(wasm, argv, (argc, table) => wasm._regtune_web_refuse(argc, table));
      const lines = (list) => list.map((text) => `${text}\n`).join('');
      const out = wasm.regtuneCatch.out;
      return lines(/^REGTUNE /.test(out[0] || '') ? out.slice(2) : out) + lines(wasm.regtuneCatch.err);
    } finally {
      wasm.regtuneCatch = null;
    }
  }

  function withArgv(wasm, argv, use) {
    return withStrings(wasm, argv, (pointers) => {
      const table = wasm._malloc(4 * pointers.length);
      try {
        pointers.forEach((pointer, i) => wasm.setValue(table + 4 * i, pointer, 'i32'));
        return use(pointers.length, table);
      } finally {
        wasm._free(table);
      }
    });
  }

  // The command line's message for `status` (without its banner).
  function message(wasm, status, inputName, midiName, report) {
    return withStrings(wasm, [inputName, midiName], ([input, output]) => {
      const length = wasm._regtune_web_message(status, input, output, report, 0, 0);
      const text = wasm._malloc(length + 1);
      try {
        wasm._regtune_web_message(status, input, output, report, text, length + 1);
        return wasm.UTF8ToString(text);
      } finally {
        wasm._free(text);
      }
    });
  }

  // Converts `source` ({size, read(position, size) -> Uint8Array}) named
  // `inputName` with the command-line words `words` (e.g. ['-opll']).
  // `onProgress(done, total, reading)` hears of the bytes read (a VGM is
  // read twice). Returns
  //   {status, exitStatus, message, midiName, chunks, length,
  //    chipsWritten, chipsConverted}
  // where chunks are the MIDI file's bytes in pieces (none unless the
  // command line would keep the file), and the chips are chip bits (1 PSG,
  // 2 SCC, 4 OPLL).
  function convert(wasm, source, inputName, words, onProgress) {
    const midiName = outputName(inputName);
    let position = 0;
    let block = null;
    let blockUsed = 0;
    let reported = -1;
    let reading = 1;
    const output = new Output();
    wasm.regtuneRead = (view) => {
      if (block === null || blockUsed === block.length) {
        if (position >= source.size) return 0;
        try {
          block = source.read(position, Math.min(readBlock, source.size - position));
        } catch (error) {
          return -1;
        }
        if (!block || block.length === 0) return -1;
        blockUsed = 0;
        position += block.length;
        if (onProgress && (position - reported >= readBlock || position === source.size)) {
          reported = position;
          onProgress(position, source.size, reading);
        }
      }
      const count = Math.min(view.length, block.length - blockUsed);
      view.set(block.subarray(blockUsed, blockUsed + count));
      blockUsed += count;
      return count;
    };
    wasm.regtuneWrite = (view) => {
      try {
        return output.write(view);
      } catch (error) {
        return 0; // out of memory for the next piece
      }
    };
    wasm.regtuneOverwrite = (offset, view) => output.overwrite(offset, view);
    // Starting again (a VGM is read twice: for its chips, then for its
    // music) forgets what was read; the progress counts the readings.
    wasm.regtuneRewind = () => {
      position = 0;
      block = null;
      reported = -1;
      ++reading;
      return 1;
    };
    const argv = ['regtune'].concat(words, [inputName, midiName]);
    const report = wasm._malloc(reportSize * 8);
    let status;
    let found;
    let text;
    try {
      status = withArgv(wasm, argv, (argc, table) => wasm._regtune_web_convert(argc, table, report));
      found = Array.from({ length: reportSize }, (_, i) => wasm.getValue(report + 8 * i, 'double'));
      text = status === badOptions ? refusal(wasm, argv) : message(wasm, status, inputName, midiName, report);
    } finally {
      wasm._free(report);
    }
    // The command line keeps the MIDI file of a VGM that stopped at a byte
    // that is not a command: the music before it.
    const kept = status === 0 || status === badCommand;
    return {
      status,
      exitStatus: wasm._regtune_web_exit_status(status),
      message: text,
      midiName,
      chunks: kept ? output.finish() : [],
      length: kept ? output.length : 0,
      chipsWritten: found[0],
      chipsConverted: found[1],
    };
  }

  const glue = { load, convert, outputName, bytesSource, blobSource };
  if (typeof module !== 'undefined' && module && module.exports) module.exports = glue;
  else root.RegtuneGlue = glue;
})(typeof self !== 'undefined' ? self : this);
