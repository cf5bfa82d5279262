#!/usr/bin/python3
"""Writes the sound logs of the timing recordings (timing/*.psg) and the
events that play the timer's log on the loop-timed program (timer_song.inc).

    /usr/bin/python3 make_timing_logs.py FOLDER INC_FOLDER

FOLDER is this folder; the logs go to FOLDER/timing, the events to
INC_FOLDER. Both logs are PSG music of fixed pseudo-random notes:

- two_places.psg, 60 Hz: a routine that writes at every interrupt, the
  volume of channel A falling through each note and a new note every 6 to 14
  interrupts, with a bass on channel B. The sound-log player plays it with
  PLACES: each interrupt's writes start at the interrupt or 0.6 frame later.
- timer_100hz.psg, 100 Hz: a routine on a 100 Hz timer that writes at every
  other interrupt (the melody on channel A) and now and then, at 1 in 40 of
  the interrupts between, a short note on channel B that ends at a later one.

timer_song.inc holds the timer's log as events for the loop-timed program
(delay_timed.inc): each written interrupt is a count n, n pairs of PSG
register and value, and a 16-bit loop count D, and lasts 68 n + 30 D + 66 Z80
cycles; the counts are chosen so that interrupt k's writes start within 15
cycles of round(k x 3579545 / 100), exactly 441 samples apart on average.
"""

import os
import random
import sys

Z80_CLOCK = 3579545
TIMER_RATE = 100


def log_bytes(rate, interrupts):
    """A version 16 sound log of `interrupts`, a list of lists of (register,
    value), one list for each interrupt."""
    out = bytearray(b"PSG\x1a" + bytes([0x10, rate]) + bytes(10))
    for writes in interrupts:
        for reg, value in writes:
            out += bytes([reg, value])
        out.append(255)
    return bytes(out)


def tone(channel, period):
    """The writes of a PSG tone period."""
    return [(2 * channel, period & 0xFF), (2 * channel + 1, period >> 8)]


class Melody:
    """Channel A: a new note after one of `lengths` interrupts (at random),
    its volume falling by one at each interrupt that writes it."""

    def __init__(self, rng, lengths):
        self.rng = rng
        self.lengths = lengths
        self.next = 0
        self.volume = 0

    def step(self, k):
        writes = []
        if k >= self.next:
            writes += tone(0, self.rng.randrange(120, 900))
            self.volume = 15
            self.next = k + self.rng.choice(self.lengths)
        writes.append((8, max(self.volume, 0)))
        self.volume -= 1
        return writes


def two_places():
    rng = random.Random(30)
    melody = Melody(rng, [6, 8, 10, 14])
    interrupts = []
    next_bass = 0
    for k in range(1800):
        writes = [(7, 0x3C)] if k == 0 else []
        writes += melody.step(k)
        if k >= next_bass:
            writes += tone(1, rng.randrange(900, 2000)) + [(9, 12)]
            next_bass = k + rng.choice([24, 32, 48])
        interrupts.append(writes)
    return log_bytes(60, interrupts)


def timer_100hz():
    rng = random.Random(100)
    melody = Melody(rng, [8, 10, 12, 16])
    interrupts = []
    short_end = None
    for k in range(3000):
        writes = [(7, 0x3C)] if k == 0 else []
        if k % 2 == 0:
            writes += melody.step(k)
            if short_end is not None and k >= short_end:
                writes.append((9, 0))
                short_end = None
        elif short_end is None and rng.randrange(40) == 0:
            writes += tone(1, rng.randrange(200, 1200)) + [(9, 13)]
            short_end = k + rng.choice([3, 5, 7])
        interrupts.append(writes)
    return interrupts


def timer_song(interrupts):
    """The events of the loop-timed program for the interrupts of the timer."""
    written = [k for k, w in enumerate(interrupts) if w]
    lines = ["events:"]
    now = 0  # cycles from the first write, as the program plays them
    for i, k in enumerate(written):
        writes = interrupts[k]
        nxt = written[i + 1] if i + 1 < len(written) else len(interrupts)
        target = round(nxt * Z80_CLOCK / TIMER_RATE)
        loops = round((target - now - 68 * len(writes) - 66) / 30)
        assert 1 <= loops <= 65535 and len(writes) < 256
        now += 68 * len(writes) + 30 * loops + 66
        assert abs(now - target) <= 15
        lines.append("        db      " + ", ".join(str(b) for b in [len(writes)] + [x for w in writes for x in w]))
        lines.append(f"        dw      {loops}")
    lines.append("        db      0")
    return "\n".join(lines) + "\n"


def main():
    folder, inc_folder = sys.argv[1], sys.argv[2]
    timing = os.path.join(folder, "timing")
    os.makedirs(timing, exist_ok=True)
    timer = timer_100hz()
    with open(os.path.join(timing, "two_places.psg"), "wb") as f:
        f.write(two_places())
    with open(os.path.join(timing, "timer_100hz.psg"), "wb") as f:
        f.write(log_bytes(TIMER_RATE, timer))
    with open(os.path.join(inc_folder, "timer_song.inc"), "w") as f:
        f.write("; Written by make_timing_logs.py: timing/timer_100hz.psg on a 100 Hz timer.\n\n" + timer_song(timer))


if __name__ == "__main__":
    main()
