// Converts a file off the page's thread, so that a long log does not freeze
// the page: reads the file a block at a time (a VGZ inflated first by the
// browser's gzip), reports progress, and sends back the MIDI file in pieces
// with the notes for the piano roll.
/* global createRegtune, RegtuneGlue, MidiNotes */
'use strict';
importScripts('regtune.js', 'regtune-glue.js', 'midi-notes.js');

let wasm = null;

function buffers(roll) {
  return ['start', 'end', 'key', 'channel', 'velocity'].map((name) => roll[name].buffer);
}

self.onmessage = async (event) => {
  const { id, file, words } = event.data;
  const progress = (phase) => (done, total, reading) =>
    self.postMessage({ id, type: 'progress', phase, done, total, reading });
  try {
    if (!wasm) wasm = await RegtuneGlue.load(createRegtune);
    const source = await RegtuneGlue.open(file, RegtuneGlue.blobSource, progress('read'));
    const result = RegtuneGlue.convert(wasm, source, file.name, words, progress('read'));
    let roll = null;
    if (result.chunks.length > 0) roll = MidiNotes.read(result.chunks, result.length, progress('notes'));
    const transfer = result.chunks.map((chunk) => chunk.buffer).concat(roll ? buffers(roll) : []);
    self.postMessage({ id, type: 'done', result, roll }, transfer);
  } catch (error) {
    self.postMessage({ id, type: 'failed', text: String(error && error.message ? error.message : error) });
  }
};
