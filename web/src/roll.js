// The piano roll: notes per MIDI channel over time in the channel colours,
// the drum channel in a lane of its own below, a time axis in seconds. It
// draws only what is in view, at most one rectangle per note row and pixel
// column, so a tune of many notes stays smooth. The play position is drawn
// on a second canvas above it, so that moving it redraws no notes.
(function (root) {
  'use strict';

  // One colour per MIDI channel (0-15); channel 9 is the drum channel.
  const channelColours = [
    '#ff5a5f', '#4cd964', '#5ac8fa', '#ffcc00', '#c77dff', '#ff9f43', '#00d2d3', '#f368e0',
    '#a3cb38', '#e8e8e8', '#ff9ec4', '#8ab4ff', '#7ee8b0', '#d9a066', '#b0b8c8', '#e0c3ff',
  ];
  const drumChannel = 9;
  const background = '#15171c';
  const gridColour = '#2b303a';
  const octaveColour = '#3a414e';
  const textColour = '#b8bfcc';
  const gutter = 86;      // CSS pixels left of the notes, for the key labels
  const axisHeight = 22;  // CSS pixels below, for the time axis
  const timeSteps = [0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600];
  const noteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

  function lowerBound(array, indices, value) {
    let lo = 0;
    let hi = indices.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (array[indices[mid]] < value) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  class PianoRoll {
    constructor(canvas, overlay) {
      this.canvas = canvas;
      this.overlay = overlay;
      this.roll = null;
      this.viewStart = 0;
      this.viewSpan = 10;
      this.playhead = null;
      this.pending = false;
      this.onView = null; // told of every change of the view
      this.lastDrawMs = 0;
    }

    setRoll(roll) {
      this.roll = roll;
      // The notes of each channel, in the order they start.
      this.byChannel = Array.from({ length: 16 }, () => []);
      for (let i = 0; i < roll.count; ++i) this.byChannel[roll.channel[i]].push(i);
      this.byChannel = this.byChannel.map((list) => Uint32Array.from(list));
      let low = 127;
      let high = 0;
      const drumKeys = new Set();
      for (let i = 0; i < roll.count; ++i) {
        if (roll.channel[i] === drumChannel) {
          drumKeys.add(roll.key[i]);
        } else {
          low = Math.min(low, roll.key[i]);
          high = Math.max(high, roll.key[i]);
        }
      }
      if (low > high) {
        low = 60;
        high = 71;
      }
      this.lowKey = Math.max(0, low - 1);
      this.highKey = Math.min(127, high + 1);
      this.drumKeys = Array.from(drumKeys).sort((a, b) => b - a);
      this.drumRow = new Int16Array(128).fill(-1);
      this.drumKeys.forEach((key, row) => (this.drumRow[key] = row));
      this.playhead = null;
      this.showAll();
    }

    // Nothing to show.
    clear() {
      this.roll = null;
      this.playhead = null;
      this.viewStart = 0;
      this.viewSpan = 10;
      this.changed();
    }

    get duration() {
      return this.roll ? Math.max(this.roll.duration, 0.5) : 10;
    }

    showAll() {
      this.viewStart = 0;
      this.viewSpan = this.duration;
      this.changed();
    }

    // Zooms in (factor < 1) or out around the time `around` (the view's middle by default).
    zoom(factor, around) {
      const centre = around === undefined ? this.viewStart + this.viewSpan / 2 : around;
      const span = Math.min(this.duration, Math.max(0.05, this.viewSpan * factor));
      const share = (centre - this.viewStart) / this.viewSpan;
      this.viewSpan = span;
      this.viewStart = centre - share * span;
      this.clamp();
      this.changed();
    }

    scrollTo(start) {
      this.viewStart = start;
      this.clamp();
      this.changed();
    }

    scrollBy(fraction) {
      this.scrollTo(this.viewStart + fraction * this.viewSpan);
    }

    clamp() {
      this.viewStart = Math.max(0, Math.min(this.viewStart, this.duration - this.viewSpan));
    }

    changed() {
      if (this.onView) this.onView();
      this.schedule();
    }

    // The time under a point of the canvas (CSS pixels from its left edge).
    timeAt(x) {
      const width = this.canvas.clientWidth - gutter;
      return this.viewStart + ((x - gutter) / width) * this.viewSpan;
    }

    // The play position, or null; with `follow`, the view turns its page
    // when the position leaves it.
    setPlayhead(seconds, follow) {
      this.playhead = seconds;
      if (follow && seconds !== null && (seconds < this.viewStart || seconds > this.viewStart + this.viewSpan)) {
        this.scrollTo(seconds - this.viewSpan * 0.05);
      }
      this.drawOverlay();
    }

    schedule() {
      if (this.pending) return;
      this.pending = true;
      requestAnimationFrame(() => {
        this.pending = false;
        this.draw();
      });
    }

    size(canvas) {
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
      const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      const context = canvas.getContext('2d');
      context.setTransform(1, 0, 0, 1, 0, 0);
      return { context, ratio, width, height };
    }

    // Where things go, in device pixels.
    layout(width, height, ratio) {
      const left = Math.round(gutter * ratio);
      const bottom = height - Math.round(axisHeight * ratio);
      const drumRows = this.roll ? this.drumKeys.length : 0;
      const drumRowHeight = Math.max(3, Math.round((drumRows > 8 ? 7 : 10) * ratio));
      const drumHeight = drumRows > 0 ? drumRows * drumRowHeight + Math.round(6 * ratio) : 0;
      const melodyBottom = bottom - drumHeight;
      return { left, bottom, drumRows, drumRowHeight, drumTop: melodyBottom + Math.round(6 * ratio), melodyBottom };
    }

    draw() {
      const started = performance.now();
      const { context: c, ratio, width, height } = this.size(this.canvas);
      const L = this.layout(width, height, ratio);
      c.fillStyle = background;
      c.fillRect(0, 0, width, height);
      c.font = `${Math.round(11 * ratio)}px system-ui, sans-serif`;
      c.textBaseline = 'middle';
      if (!this.roll) {
        this.drawOverlay();
        return;
      }
      const noteWidth = width - L.left;
      const perSecond = noteWidth / this.viewSpan;
      const viewEnd = this.viewStart + this.viewSpan;
      const keys = this.highKey - this.lowKey + 1;
      const rowHeight = L.melodyBottom / keys;
      const rowTop = (key) => Math.round((this.highKey - key) * rowHeight);

      // Rows: a darker band for the black keys, a line at each C.
      for (let key = this.lowKey; key <= this.highKey; ++key) {
        const top = rowTop(key);
        const bottomEdge = rowTop(key - 1);
        if ([1, 3, 6, 8, 10].includes(key % 12)) {
          c.fillStyle = '#1b1e25';
          c.fillRect(L.left, top, noteWidth, bottomEdge - top);
        }
        if (key % 12 === 0) {
          c.fillStyle = octaveColour;
          c.fillRect(L.left, bottomEdge - 1, noteWidth, 1);
          if (rowHeight * 12 >= 14 * ratio) {
            c.fillStyle = textColour;
            c.textAlign = 'right';
            c.fillText(`${noteNames[0]}${key / 12 - 1}`, L.left - 6 * ratio, (top + bottomEdge) / 2);
          }
        }
      }

      // Time axis and grid.
      const step = timeSteps.find((s) => s * perSecond >= 64 * ratio) || timeSteps[timeSteps.length - 1];
      c.textAlign = 'center';
      for (let t = Math.ceil(this.viewStart / step) * step; t <= viewEnd + 1e-9; t += step) {
        const x = L.left + Math.round((t - this.viewStart) * perSecond);
        c.fillStyle = gridColour;
        c.fillRect(x, 0, 1, L.bottom);
        c.fillStyle = textColour;
        const label = step < 1 ? t.toFixed(step < 0.1 ? 2 : 1) : String(Math.round(t));
        c.fillText(`${label} s`, Math.min(x, width - 20 * ratio), L.bottom + (axisHeight * ratio) / 2);
      }

      // The drum lane.
      if (L.drumRows > 0) {
        c.fillStyle = octaveColour;
        c.fillRect(0, L.melodyBottom + Math.round(2 * ratio), width, Math.max(1, Math.round(ratio)));
        c.textAlign = 'right';
        c.fillStyle = textColour;
        c.font = `${Math.round(Math.min(10, 7 + L.drumRowHeight / ratio / 4) * ratio)}px system-ui, sans-serif`;
        this.drumKeys.forEach((key, row) => {
          if (L.drumRowHeight >= 9 * ratio || row % 2 === 0) {
            c.fillText(GmNames.drum(key), L.left - 6 * ratio, L.drumTop + (row + 0.5) * L.drumRowHeight);
          }
        });
      }

      // The notes, a channel at a time; within a row a pixel column is
      // filled once.
      const r = this.roll;
      const filledTo = new Float64Array(16 * 128).fill(-1);
      c.save();
      c.beginPath();
      c.rect(L.left, 0, noteWidth, L.bottom);
      c.clip();
      let drawn = 0;
      for (let channel = 0; channel < 16; ++channel) {
        const list = this.byChannel[channel];
        if (list.length === 0) continue;
        c.fillStyle = channelColours[channel];
        const drums = channel === drumChannel;
        const from = lowerBound(r.start, list, this.viewStart - r.maxLength);
        for (let j = from; j < list.length; ++j) {
          const i = list[j];
          const start = r.start[i];
          if (start > viewEnd) break;
          const end = r.end[i];
          if (end < this.viewStart) continue;
          let x0 = L.left + Math.round((start - this.viewStart) * perSecond);
          const x1 = Math.max(x0 + 1, L.left + Math.round((end - this.viewStart) * perSecond));
          const key = r.key[i];
          const slot = channel * 128 + key;
          if (x1 <= filledTo[slot]) continue;
          x0 = Math.max(x0, filledTo[slot]);
          filledTo[slot] = x1;
          let y;
          let h;
          if (drums) {
            y = L.drumTop + this.drumRow[key] * L.drumRowHeight;
            h = L.drumRowHeight - 1;
          } else {
            y = rowTop(key);
            h = Math.max(1, rowTop(key - 1) - y - (rowHeight > 4 ? 1 : 0));
          }
          c.fillRect(x0, y, x1 - x0, h);
          ++drawn;
        }
      }
      c.restore();
      this.lastDrawn = drawn;
      this.lastDrawMs = performance.now() - started;
      this.drawOverlay();
    }

    drawOverlay() {
      const { context: c, ratio, width, height } = this.size(this.overlay);
      c.clearRect(0, 0, width, height);
      if (!this.roll || this.playhead === null) return;
      const L = this.layout(width, height, ratio);
      const x = L.left + Math.round(((this.playhead - this.viewStart) / this.viewSpan) * (width - L.left));
      if (x < L.left || x > width) return;
      c.fillStyle = '#ffffff';
      c.fillRect(x - Math.round(ratio), 0, Math.max(2, Math.round(2 * ratio)), L.bottom);
    }
  }

  root.PianoRoll = PianoRoll;
  root.PianoRoll.channelColours = channelColours;
  root.PianoRoll.drumChannel = drumChannel;
  root.PianoRoll.gutter = gutter;
})(this);
