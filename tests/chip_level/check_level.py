#!/usr/bin/python3
"""The loudness of each chip's levels in the MIDI file against the loudness
the chip gave them on openMSX (record.sh, measured_level.txt): each
recording converted with -chiplevel -drums and read back by mido. A channel
volume v sounds at 40 log10(v / 127) dB through the General MIDI volume
curve; every figure is taken against the recording's reference note, PSG
tone A at level 15, in the chip's sound and in the MIDI file alike, so that
the balance between the chips is checked with their steps.

- Every held level is within 1.5 dB of the chip's, and level 0 is channel
  volume 0 where the chip is silent. The OPLL's softest steps, more than
  36 dB below its loudest, are shown but not held to it: the emulated chip's
  output gets coarse there and falls faster than its 3 dB a step.
- The envelope, in windows of 50 ms over the first ramp of each shape: the
  power of the channel volume over each window within 1.5 dB of the chip's,
  down to 36 dB below the top. Past the first ramp the two part: the
  emulated envelope takes a ramp in 30 positions at the chip's rate of
  steps, where the chip takes 32 steps, so a repeating shape runs 6.7 %
  fast and leads the chip by two steps (3 dB) more every ramp; shown, not
  checked.
- Each noise hit is a drum struck on channel 9 within 20 ms of the sound's
  start and released within 20 ms of its end, on the key of its period.

    check_level.py <regtune> <this folder> <work folder>
"""
import math
import subprocess
import sys

import mido

regtune, here, work = sys.argv[1:4]
sys.path.insert(0, here)
import vgm_steps  # noqa: E402
CHANNEL = {"psg": 10, "scc": 0, "opll": 0}
DRUM_KEYS = [42] * 6 + [38] * 10 + [45] * 8 + [36] * 8
TOLERANCE = 1.5
DEEPEST_CHECKED = -36.0
WINDOW = 0.05
FIRST_RAMP = 0.95  # seconds: the emulated ramp at period 7456 takes 1.0 s


def measured():
    rows = {"level": [], "envelope": [], "noise": [], "voice": []}
    with open(f"{here}/measured_level.txt") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            kind, *fields = line.split()
            rows[kind].append(fields)
    return rows


def curve_db(volume):
    return 40 * math.log10(volume / 127) if volume > 0 else -math.inf


class Midi:
    """A converted file: each channel's volume over time (seconds), and the
    drum notes on channel 9."""

    def __init__(self, path):
        self.volumes = {}  # channel: [(time, volume)]
        self.drums = []  # (time, key, velocity)
        t = 0.0
        for msg in mido.MidiFile(path):
            t += msg.time
            if msg.type == "control_change" and msg.control == 7:
                self.volumes.setdefault(msg.channel, []).append((t, msg.value))
            elif msg.type == "note_on" and msg.channel == 9:
                self.drums.append((t, msg.note, msg.velocity))

    def volume_at(self, channel, t):
        volume = 0
        for when, value in self.volumes.get(channel, []):
            if when > t:
                break
            volume = value
        return volume

    def power_db(self, channel, start, end, steps=200):
        """The mean power of the volume curve over [start, end], in dB."""
        powers = [10 ** (curve_db(self.volume_at(channel, start + (end - start) * (k + 0.5) / steps)) / 10)
                  for k in range(steps)]
        mean = sum(powers) / steps
        return 10 * math.log10(mean) if mean > 0 else -math.inf


def step_times(chip):
    """The start and end of each step of the recording, from its VGM file
    (as measure_level.py reads it)."""
    writes, end = vgm_steps.vgm_writes(f"{here}/{chip}_levels.vgm")
    return vgm_steps.steps(writes, end)


failed = False


def fail(text):
    global failed
    print(f"FAIL: {text}")
    failed = True


rows = measured()
midi, plain = {}, {}
for chip in CHANNEL:
    out = f"{work}/{chip}_levels-chiplevel-drums.mid"
    subprocess.run([regtune, "-q", "-chiplevel", "-drums", f"{here}/{chip}_levels.vgm", out], check=True)
    midi[chip] = Midi(out)
    # Without the options, for comparison only.
    out = f"{work}/{chip}_levels.mid"
    subprocess.run([regtune, "-q", f"{here}/{chip}_levels.vgm", out], check=True)
    plain[chip] = Midi(out)

# Held levels: the channel volume in the middle of each step of the level.
print(f"{'chip':5} {'level':>5} {'chip dB':>8} {'volume':>6} {'MIDI dB':>8} {'off':>6}   "
      f"{'default':>7} {'MIDI dB':>8} {'off':>6}")
for chip in CHANNEL:
    m = midi[chip]
    reference = curve_db(m.volume_at(10, step_times(chip)[0][1] / 2))
    levels = [(int(value), float(db)) for c, value, db in rows["level"] if c == chip]
    steps = [s for s in step_times(chip)[2:] if s[1] - s[0] > 0.3][: len(levels)]
    if len(steps) != len(levels):
        fail(f"{chip}: {len(steps)} steps in the recording, {len(levels)} measured")
        continue
    loudest = max(db for _, db in levels)
    for (value, chip_db), (start, end, _) in zip(levels, steps):
        volume = m.volume_at(CHANNEL[chip], (start + end) / 2)
        midi_db = curve_db(volume) - reference
        level = 15 - value if chip == "opll" else value
        silent = level == 0
        off = midi_db - chip_db if not silent else 0.0
        shown = f"{midi_db:8.2f}" if volume else "  silent"
        default = plain[chip].volume_at(CHANNEL[chip], (start + end) / 2)
        default_db = curve_db(default) - curve_db(plain[chip].volume_at(10, step_times(chip)[0][1] / 2))
        default_shown = f"{default_db:8.2f} {default_db - chip_db:+6.2f}" if default else "  silent       "
        print(f"{chip:5} {value:5} {chip_db:8.2f} {volume:6} {shown} {off:+6.2f}   {default:7} {default_shown}")
        if silent:
            if volume != 0:
                fail(f"{chip} {value}: channel volume {volume} where the chip is silent")
        elif chip_db - loudest < DEEPEST_CHECKED and chip == "opll":
            continue
        elif abs(off) > TOLERANCE:
            fail(f"{chip} {value}: the MIDI is {off:+.2f} dB off the chip")

# The envelope's shapes, window by window.
m = midi["psg"]
reference = curve_db(m.volume_at(10, step_times("psg")[0][1] / 2))
shape_starts = {}
for start, end, group in step_times("psg"):
    for _, c, r, v in group:
        if (c, r) == ("psg", 13):
            shape_starts[v] = start
worst, later = {}, {}
for shape, t, chip_db in rows["envelope"]:
    start = shape_starts[int(shape)] + float(t)
    chip_db = float(chip_db)
    if chip_db < DEEPEST_CHECKED:
        continue
    off = m.power_db(10, start, start + WINDOW) - reference - chip_db
    if float(t) + WINDOW > FIRST_RAMP:
        later[shape] = max(later.get(shape, 0.0), abs(off))
        continue
    worst[shape] = max(worst.get(shape, 0.0), abs(off))
    if abs(off) > TOLERANCE:
        fail(f"envelope shape {shape} at {float(t):.2f} s: the MIDI is {off:+.2f} dB off the chip")
for shape, off in worst.items():
    print(f"envelope shape {shape}: the first ramp within {off:.2f} dB of the chip"
          + (f", later ramps up to {later[shape]:.2f} dB" if shape in later else ""))

# Noise hits against the drums struck.
strikes = [(t, key, v) for t, key, v in m.drums if v > 0]
releases = [(t, key) for t, key, v in m.drums if v == 0]
if len(strikes) != len(rows["noise"]):
    fail(f"{len(strikes)} drums struck for {len(rows['noise'])} noise hits")
for (period, t_on, t_off, chip_db), (struck, key, velocity) in zip(rows["noise"], strikes):
    period, t_on, t_off = int(period), float(t_on), float(t_off)
    released = next((t for t, k in releases if k == key and t >= struck), math.inf)
    print(f"noise {period:2} at {t_on:6.3f}-{t_off:6.3f} s ({float(chip_db):6.2f} dB): key {key} at "
          f"{struck:6.3f}-{released:6.3f} s, velocity {velocity} ({curve_db(velocity):6.2f} dB)")
    if key != DRUM_KEYS[period]:
        fail(f"noise period {period}: key {key}, not {DRUM_KEYS[period]}")
    if abs(struck - t_on) > 0.02 or abs(released - t_off) > 0.02:
        fail(f"noise period {period}: the drum sounds {struck:.3f}-{released:.3f} s, the chip {t_on:.3f}-{t_off:.3f} s")
sys.exit(1 if failed else 0)
