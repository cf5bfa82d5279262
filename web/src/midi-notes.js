// Reads the notes, programs and length of a Standard MIDI File, for the
// piano roll. The file may come in pieces (as the converter pushes it).
//
// Returns {count, start, end, key, channel, velocity, duration, maxLength,
//          programs, tempos, division}
// with the notes in the order they start; times are in seconds. `programs`
// holds for each of the 16 channels the programs it plays, in order of
// first use, as {bank, program}; `tempos` is the tempo map
// [{tick, seconds, microsecondsPerQuarter}].
(function (root) {
  'use strict';

  class Reader {
    constructor(chunks, length) {
      this.chunks = chunks;
      this.length = length;
      this.position = 0;
      this.chunk = 0;
      this.inChunk = 0;
    }
    atEnd() {
      return this.position >= this.length;
    }
    byte() {
      if (this.position >= this.length) throw new Error('the MIDI file ends early');
      let piece = this.chunks[this.chunk];
      while (this.inChunk >= piece.length) {
        piece = this.chunks[++this.chunk];
        this.inChunk = 0;
      }
      ++this.position;
      return piece[this.inChunk++];
    }
    skip(count) {
      for (let i = 0; i < count; ++i) this.byte();
    }
    number(size) {
      let value = 0;
      for (let i = 0; i < size; ++i) value = value * 256 + this.byte();
      return value;
    }
    variableLength() {
      let value = 0;
      for (let i = 0; i < 4; ++i) {
        const b = this.byte();
        value = value * 128 + (b & 0x7f);
        if ((b & 0x80) === 0) return value;
      }
      return value;
    }
    text(size) {
      let s = '';
      for (let i = 0; i < size; ++i) s += String.fromCharCode(this.byte());
      return s;
    }
  }

  // Growing typed arrays for the notes.
  class Notes {
    constructor() {
      this.capacity = 1024;
      this.count = 0;
      this.start = new Float64Array(this.capacity);
      this.end = new Float64Array(this.capacity);
      this.key = new Uint8Array(this.capacity);
      this.channel = new Uint8Array(this.capacity);
      this.velocity = new Uint8Array(this.capacity);
    }
    add(start, key, channel, velocity) {
      if (this.count === this.capacity) {
        this.capacity *= 2;
        for (const name of ['start', 'end', 'key', 'channel', 'velocity']) {
          const grown = new this[name].constructor(this.capacity);
          grown.set(this[name]);
          this[name] = grown;
        }
      }
      const i = this.count++;
      this.start[i] = start;
      this.end[i] = start;
      this.key[i] = key;
      this.channel[i] = channel;
      this.velocity[i] = velocity;
      return i;
    }
    trimmed(name) {
      return this[name].slice(0, this.count);
    }
  }

  const dataBytes = { 0x80: 2, 0x90: 2, 0xa0: 2, 0xb0: 2, 0xc0: 1, 0xd0: 1, 0xe0: 2 };

  function read(chunks, length, onProgress) {
    const r = new Reader(chunks, length);
    if (r.text(4) !== 'MThd') throw new Error('not a MIDI file');
    const headerLength = r.number(4);
    r.number(2); // format
    const tracks = r.number(2);
    const division = r.number(2);
    if (division & 0x8000) throw new Error('time code divisions are not read');
    r.skip(headerLength - 6);

    const notes = new Notes();
    const programs = Array.from({ length: 16 }, () => []);
    const bank = new Uint8Array(16);
    const tempos = [{ tick: 0, seconds: 0, microsecondsPerQuarter: 500000 }];
    let duration = 0;
    let maxLength = 0;
    let reported = 0;
    // Format 0 (what the converter writes) has one track; other tracks are
    // read one after another on the first one's tempo map.
    for (let t = 0; t < tracks && !r.atEnd(); ++t) {
      if (r.text(4) !== 'MTrk') throw new Error('a track is missing');
      const trackEnd = r.position + 4 + r.number(4);
      const open = new Int32Array(16 * 128).fill(-1);
      let tick = 0;
      let tempo = 0; // index in tempos
      let status = 0;
      const seconds = () => {
        while (tempo + 1 < tempos.length && tempos[tempo + 1].tick <= tick) ++tempo;
        const at = tempos[tempo];
        return at.seconds + ((tick - at.tick) * at.microsecondsPerQuarter) / (division * 1e6);
      };
      const close = (slot, time) => {
        const i = open[slot];
        if (i >= 0) {
          notes.end[i] = time;
          maxLength = Math.max(maxLength, time - notes.start[i]);
          open[slot] = -1;
        }
      };
      while (r.position < trackEnd && !r.atEnd()) {
        tick += r.variableLength();
        let b = r.byte();
        if (b === 0xff) {
          const type = r.byte();
          const size = r.variableLength();
          if (type === 0x51 && size === 3 && t === 0) {
            const time = seconds();
            tempos.push({ tick, seconds: time, microsecondsPerQuarter: r.number(3) });
          } else {
            r.skip(size);
          }
          if (type === 0x2f) break;
          continue;
        }
        if (b === 0xf0 || b === 0xf7) {
          r.skip(r.variableLength());
          continue;
        }
        let first;
        if (b & 0x80) {
          status = b;
          first = r.byte();
        } else {
          first = b;
        }
        const kind = status & 0xf0;
        const channel = status & 0x0f;
        const second = dataBytes[kind] === 2 ? r.byte() : 0;
        if (kind === 0x90 || kind === 0x80) {
          const time = seconds();
          const slot = channel * 128 + first;
          close(slot, time);
          if (kind === 0x90 && second > 0) open[slot] = notes.add(time, first, channel, second);
        } else if (kind === 0xb0 && first === 0) {
          bank[channel] = second;
        } else if (kind === 0xc0) {
          const used = programs[channel];
          if (!used.some((p) => p.bank === bank[channel] && p.program === first)) {
            used.push({ bank: bank[channel], program: first });
          }
        }
        if (onProgress && r.position - reported > 1 << 22) {
          reported = r.position;
          onProgress(r.position, length);
        }
      }
      const last = seconds();
      duration = Math.max(duration, last);
      for (let slot = 0; slot < open.length; ++slot) close(slot, last);
      while (r.position < trackEnd && !r.atEnd()) r.byte();
    }
    return {
      count: notes.count,
      start: notes.trimmed('start'),
      end: notes.trimmed('end'),
      key: notes.trimmed('key'),
      channel: notes.trimmed('channel'),
      velocity: notes.trimmed('velocity'),
      duration,
      maxLength,
      programs,
      tempos,
      division,
    };
  }

  // Seconds at a tick of the tempo map, and the other way round.
  function secondsAt(roll, tick) {
    let at = roll.tempos[0];
    for (const t of roll.tempos) if (t.tick <= tick) at = t;
    return at.seconds + ((tick - at.tick) * at.microsecondsPerQuarter) / (roll.division * 1e6);
  }
  function tickAt(roll, seconds) {
    let at = roll.tempos[0];
    for (const t of roll.tempos) if (t.seconds <= seconds) at = t;
    return Math.round(at.tick + ((seconds - at.seconds) * roll.division * 1e6) / at.microsecondsPerQuarter);
  }

  const api = { read, secondsAt, tickAt };
  if (typeof module !== 'undefined' && module && module.exports) module.exports = api;
  else root.MidiNotes = api;
})(typeof self !== 'undefined' ? self : this);
