#!/usr/bin/python3
"""The pitch of each chip's notes in the MIDI file against the pitch the chip
played on openMSX (record.sh, measured_pitch.txt): each recording converted
with and without -chippitch and read back by mido; every note as it sounds
(note and bend, 4096 bend units an octave, note 60 = 261.63 Hz) is compared
with the fundamental measured in the same run's sound. With -chippitch every
note is within 1 cent of the chip; the default rule is off by the figures of
its formulas: 1200 log2((P + 1) / P) cents for the SCC's period P, 1200
log2(50000 / (3579545 / 72)) for every OPLL note, nothing for the PSG and the
SN76489 (whose period N at 3579545 Hz is the PSG's period N at half that).

    check_pitch.py <regtune> <this folder> <work folder>
"""
import math
import subprocess
import sys

import mido

regtune, here, work = sys.argv[1:4]
CHANNEL = {"psg": 10, "scc": 0, "opll": 0, "sn76489": 10}
OPLL_CENTS = 1200 * math.log2(50000 / (3579545 / 72))  # 9.86


def default_cents(chip, value):
    """What the default rule is off by, from its formula against the chip's."""
    if chip == "scc":
        return 1200 * math.log2((value + 1) / value)
    return OPLL_CENTS if chip == "opll" else 0.0


def measured():
    rows = {}
    with open(f"{here}/measured_pitch.txt") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            chip, value, hz = line.split()
            rows.setdefault(chip, []).append((int(value), float(hz)))
    return rows


def sounded(path, channel):
    """The (note, bend) of each pitch the channel sounds, in order: taken at
    the end of each tick at which something sounds."""
    pitches, note, bend, tick, last_tick = [], 0, 8192, 0, 0

    def settle():
        if note != 0 and (not pitches or pitches[-1] != (note, bend)):
            pitches.append((note, bend))

    for msg in mido.MidiFile(path).tracks[0]:
        if msg.time != 0:
            settle()
        tick += msg.time
        if getattr(msg, "channel", None) != channel:
            continue
        if msg.type == "note_on" and msg.velocity > 0:
            note = msg.note
        elif msg.type in ("note_on", "note_off") and msg.note == note:
            note = 0
        elif msg.type == "pitchwheel":
            bend = msg.pitch + 8192
    settle()
    return pitches


def cents(note, bend, hz):
    midi_hz = 261.63 * 2 ** ((note - 60 + (bend - 8192) * 12 / 4096) / 12)
    return 1200 * math.log2(midi_hz / hz)


failed = False
print(f"{'chip':5} {'value':>5} {'chip Hz':>9}  {'default':>14} {'cents':>7}  {'-chippitch':>14} {'cents':>7}")
for chip, rows in measured().items():
    got = {}
    for options in ([], ["-chippitch"]):
        out = f"{work}/{chip}_tones{''.join(options)}.mid"
        subprocess.run([regtune, "-q", *options, f"{here}/{chip}_tones.vgm", out], check=True)
        got[bool(options)] = sounded(out, CHANNEL[chip])
    for rule in (False, True):
        if len(got[rule]) != len(rows):
            print(f"FAIL: {chip}: {len(got[rule])} pitches sounded {'with' if rule else 'without'} -chippitch, "
                  f"{len(rows)} measured")
            failed = True
    if failed:
        continue
    for (value, hz), plain, chippitch in zip(rows, got[False], got[True]):
        c_plain, c_chip = cents(*plain, hz), cents(*chippitch, hz)
        print(f"{chip:5} {value:5} {hz:9.3f}  {str(plain):>14} {c_plain:+7.2f}  {str(chippitch):>14} {c_chip:+7.2f}")
        if abs(c_chip) > 1:
            print(f"FAIL: {chip} {value}: -chippitch is {c_chip:+.2f} cents off the chip")
            failed = True
        # The default's bend is cut down to a whole unit (0.29 cent), so it
        # lies within a cent of its formula's distance from the chip.
        if abs(c_plain - default_cents(chip, value)) > 1:
            print(f"FAIL: {chip} {value}: the default is {c_plain:+.2f} cents off the chip, "
                  f"not {default_cents(chip, value):+.2f}")
            failed = True
sys.exit(1 if failed else 0)
