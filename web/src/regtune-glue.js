// One conversion through the WebAssembly wasm (regtune.js), shared by the
// page's worker and the Node tests. The options are command-line words, read
// by the command line's own scanner inside the wasm.
(function (root) {
  'use strict';

  const readBlock = 1 << 20;   // bytes asked of the source at a time
  const outputChunk = 1 << 20; // bytes per piece of the MIDI file kept
  const readFailed = -1;        // Module.regtuneRead: the file could not be read
  const streamFailed = -2;      // Module.regtuneRead: the gzip stream the bytes come from failed
  const inflatePiece = 4096;    // compressed bytes handed to the browser's gzip at a time

  // A string the module handed out, read and freed.
  function takeString(wasm, pointer) {
    try {
      return wasm.UTF8ToString(pointer);
    } finally {
      wasm._free(pointer);
    }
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

  // A source over pieces in memory, one after another.
  function piecesSource(pieces, length) {
    const starts = [];
    let start = 0;
    for (const piece of pieces) {
      starts.push(start);
      start += piece.length;
    }
    let at = 0; // the piece read last, where the next read most likely starts
    return {
      size: length,
      read: (position, size) => {
        if (position < starts[at] || position >= starts[at] + pieces[at].length) {
          let low = 0;
          let high = pieces.length - 1;
          while (low < high) {
            const middle = (low + high + 1) >> 1;
            if (starts[middle] <= position) low = middle;
            else high = middle - 1;
          }
          at = low;
        }
        const offset = position - starts[at];
        return pieces[at].subarray(offset, offset + size);
      },
    };
  }

  function isGzip(head) {
    return head.length >= 2 && head[0] === 0x1f && head[1] === 0x8b;
  }

  // Inflates the gzip file `blob` from its byte `start` through the
  // browser's DecompressionStream, the compressed bytes handed over
  // inflatePiece at a time, or one at a time from `fineFrom` on for one piece.
  // Resolves to {pieces, length, failure, failedAt, refusedAt, cutShort}:
  // the bytes inflated, then 'read' (the file could not be read), 'stream'
  // (the browser's gzip refused the bytes) or null; the offset of the piece
  // whose bytes it refused (the file's size for a stream cut short), the
  // byte it refused when they went one at a time (else -1), and whether the
  // stream failed for want of more bytes rather than on bad ones.
  // A gzip stream that ends before its end, as the browsers say it: Chromium
  // "Compressed input was truncated", Node zlib's "unexpected end of file".
  function isCutShort(error) {
    return (error && error.code === 'Z_BUF_ERROR') || /truncated|unexpected end/i.test(String(error && error.message));
  }

  async function inflateFrom(blob, start, fineFrom, onProgress) {
    const stream = new DecompressionStream('gzip');
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    const pieces = [];
    let length = 0;
    const drained = (async () => {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        pieces.push(value);
        length += value.length;
      }
    })();
    drained.catch(() => {}); // the write that failed tells first
    let failure = null;
    let cutShort = false;
    let failedAt = blob.size;
    let refusedAt = -1;
    let at = start;
    try {
      while (at < blob.size) {
        let block;
        try {
          block = new Uint8Array(await blob.slice(at, Math.min(blob.size, at + readBlock)).arrayBuffer());
        } catch (error) {
          failure = 'read';
          break;
        }
        for (let used = 0; used < block.length; ) {
          const position = at + used;
          const fine = position >= fineFrom && position < fineFrom + inflatePiece;
          const count = Math.min(fine ? 1 : inflatePiece - (position % inflatePiece), block.length - used);
          try {
            await writer.write(block.subarray(used, used + count));
          } catch (error) {
            failure = 'stream';
            cutShort = isCutShort(error);
            failedAt = Math.max(start, position - (position % inflatePiece));
            if (fine) refusedAt = position;
            break;
          }
          used += count;
        }
        if (failure) break;
        at += block.length;
        if (onProgress) onProgress(at, blob.size, 1);
      }
      if (failure === null) await writer.close();
      else if (failure === 'read') await writer.abort();
      await drained;
    } catch (error) {
      if (failure === null) {
        failure = 'stream';
        cutShort = isCutShort(error);
      }
    }
    return { pieces, length, failure, failedAt, refusedAt, cutShort };
  }

  // The source for a file as the page hands it to the module: a gzip file
  // (a VGZ) inflated, anything else as it is (read with `plainSource`).
  // An inflated source carries `inflated` and, when the gzip stream or the
  // file failed, `failure`: the module is handed the bytes before it, then
  // that failure. A browser's gzip keeps back what it inflated from the
  // bytes it refuses; these are given to it again one at a time, so that
  // only what the refused byte itself would have given is lost. A gzip file
  // may hold several members one after another, each inflated in turn: a
  // browser that reads only one refuses the first byte after it, where the
  // next member starts. Both readings of a VGM read the inflated bytes.
  async function open(blob, plainSource, onProgress) {
    const head = new Uint8Array(await blob.slice(0, 2).arrayBuffer());
    if (!isGzip(head)) return (plainSource || blobSource)(blob);
    const pieces = [];
    let length = 0;
    let start = 0;
    let result;
    for (;;) {
      result = await inflateFrom(blob, start, -1, onProgress);
      if (result.failure === 'stream' && result.failedAt < blob.size) {
        result = await inflateFrom(blob, start, result.failedAt, null);
      }
      pieces.push(...result.pieces);
      length += result.length;
      const next = result.refusedAt;
      if (next <= start || result.length === 0) break;
      const magic = new Uint8Array(await blob.slice(next, next + 3).arrayBuffer());
      if (!(isGzip(magic) && magic[2] === 8)) break; // 8: deflate, the one method gzip has
      start = next;
    }
    const source = piecesSource(pieces, length);
    // 1: inflated whole; 2: the gzip stream failed on bytes it was given;
    // 3: it ended before its end, cut short.
    source.inflated = result.failure !== 'stream' ? 1 : result.cutShort ? 3 : 2;
    source.failure = result.failure === 'stream' ? streamFailed : result.failure === 'read' ? readFailed : 0;
    return source;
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

  // Makes the module with `factory` (regtune.js's createRegtune).
  function load(factory) {
    return factory({});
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

  // The MIDI file's name for an input's, as the command line makes it.
  function outputName(wasm, inputName) {
    return withStrings(wasm, [inputName], ([pointer]) => takeString(wasm, wasm._regtune_web_output_name(pointer)));
  }

  // Converts `source` ({size, read(position, size) -> Uint8Array}, and
  // `inflated` and `failure` for one that open() inflated: 1, or 2 when the
  // gzip stream failed after the bytes; and the code read answers after
  // them) named
  // `inputName` with the command-line words `words` (e.g. ['-opll']).
  // `onProgress(done, total, reading)` hears of the bytes read (a VGM is
  // read twice). Returns
  //   {status, exitStatus, kept, message, midiName, chunks, length,
  //    chipsWritten, chipsConverted, channels}
  // as the module answers (see regtune_web_convert), where chunks are the
  // MIDI file's bytes in pieces (none unless the command line keeps the
  // file).
  function convert(wasm, source, inputName, words, onProgress) {
    const midiName = outputName(wasm, inputName);
    let position = 0;
    let block = null;
    let blockUsed = 0;
    let reported = -1;
    let reading = 1;
    const output = new Output();
    wasm.regtuneRead = (view) => {
      if (block === null || blockUsed === block.length) {
        if (position >= source.size) return source.failure || 0;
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
    const result = JSON.parse(
      withArgv(wasm, argv, (argc, table) =>
        takeString(wasm, wasm._regtune_web_convert(argc, table, source.inflated || 0))),
    );
    result.midiName = midiName;
    result.chunks = result.kept ? output.finish() : [];
    result.length = result.kept ? output.length : 0;
    return result;
  }

  const glue = { load, convert, open, outputName, bytesSource, blobSource };
  if (typeof module !== 'undefined' && module && module.exports) module.exports = glue;
  else root.RegtuneGlue = glue;
})(typeof self !== 'undefined' ? self : this);
