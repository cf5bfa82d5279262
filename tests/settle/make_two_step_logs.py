#!/usr/bin/python3
"""Writes the sound logs of a music driver that changes a pitch in two writes.

    /usr/bin/python3 tests/settle/make_two_step_logs.py [output directory]

Like many players of the source machines, the driver keeps an image of the
chip's registers and, at each interrupt, writes every byte that changed, in
register order: a period's low byte before its high byte (PSG registers 0-5,
SCC 0x80-0x89), an OPLL F-number's low eight bits (0x10 + c) before the
register that holds its block, its ninth bit and the key (0x20 + c). Between
the two writes the chip holds, for a few microseconds, a pitch made of the new
low byte and the old high one. The music is chosen so that this happens
often: a melody around A4, whose PSG period 0xFE lies just below 0x100, with a
vibrato on its long notes that swings the period across 0x100 and back (the
pitch passes through a note far away, or one too low to sound, and comes back
within one interrupt); a bass whose periods change their high byte; legato
phrases on the OPLL (the key held while the F-number and the block change);
repeated OPLL notes, each restarted by a key-off and a key-on in the same
interrupt; and bass-drum hits on the OPLL's rhythm section, released and
struck again in one interrupt.

  two_step_psg.psg  PSG: melody on A, bass on B, an inner voice on C
  two_step_scc.psg  SCC: the same three voices on channels 0-2
  two_step_fm.psg   OPLL: the same voices on channels 0-2, and bass drums

Each log is a 16-byte header (version 16, 60 Hz) and the records: code 0-15
PSG, 16 + register SCC, 160 + register OPLL, 255 one interrupt, 254 n for n.
The output depends on nothing but this script: the same bytes on every run.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
from make_examples import SoundLog, block_fnumber, midi_note, tone_period  # noqa: E402

RATE = 60
EIGHTH = 8  # interrupts
# Vibrato of the long notes: its offsets, one an interrupt from the 9th on.
VIBRATO = [0, 1, 2, 3, 2, 1, 0, -1, -2, -3, -2, -1]

# "A4:2" a note two eighths long, "~A4:2" tied to the note before (legato:
# no key-off, the pitch changes under the held key), "r:1" a rest.
MELODY = ("E4:2 ~G4:2 A4:4 A4:1 A4:1 B4:2 ~C5:2 ~B4:2 A4:6 r:2 | "
          "G4:2 ~A4:2 B4:2 ~C5:2 D5:2 ~C5:2 B4:4 | A4:2 A4:2 G4:2 ~E4:2 A4:8 r:2 | "
          "E5:1 ~D5:1 ~C5:1 ~B4:1 ~A4:4 G4:2 ~A4:6 r:2")
BASS = ("A2:4 E3:4 C3:4 E3:4 | D3:4 F3:4 E3:4 ~D3:4 | C3:4 E3:4 A2:4 ~C3:4 | "
        "F3:4 ~E3:4 D3:4 A2:8 r:2")
INNER = ("r:4 C5:4 ~B4:4 A4:4 | B4:4 A4:4 G4:4 ~A4:4 | E4:8 G4:4 ~A4:4 | "
         "C5:4 ~B4:4 A4:8 r:2")
BASS_DRUM_EVERY = 4 * EIGHTH


def parse(text):
    """(start, length, note, tied) for each note of the voice, in interrupts."""
    notes, t = [], 0
    for token in text.split():
        if token == "|":
            continue
        name, length = token.split(":")
        frames = int(length) * EIGHTH
        if name != "r":
            tied = name.startswith("~")
            notes.append((t, frames, midi_note(name.lstrip("~")), tied))
        t += frames
    return notes


VOICES = [parse(MELODY), parse(BASS), parse(INNER)]
LENGTH = max(n[0] + n[1] for voice in VOICES for n in voice) + EIGHTH


def sounding(voice, frame, gap=True):
    """The note of the voice at the interrupt, its age, whether it is tied and
    its length. With `gap`, a note followed by one not tied to it ends an
    interrupt early (the PSG's and the SCC's players); without, the next note
    restarts the key in the interrupt it starts (the OPLL's)."""
    for start, length, note, tied in voice:
        end = start + length
        if gap and not any(s == end and t for s, _, _, t in voice):
            end -= 1
        if start <= frame < end:
            return note, frame - start, tied, length
    return None


def vibrato(age, length):
    if length < 4 * EIGHTH or age < EIGHTH:
        return 0
    return VIBRATO[(age - EIGHTH) % len(VIBRATO)]


class Image:
    """The driver's register image: a byte reaches the chip only when it changes."""

    def __init__(self, log, code_base):
        self.log, self.code_base, self.regs = log, code_base, {}

    def set(self, frame, reg, value, force=False):
        if force or self.regs.get(reg) != value:
            self.regs[reg] = value
            self.log.write(frame, self.code_base + reg, value)


def period_voices(frame, depth):
    """(period or None, volume) of the three voices at the interrupt."""
    out = []
    for voice in VOICES:
        s = sounding(voice, frame)
        if s is None:
            out.append((None, 0))
            continue
        note, age, _, length = s
        out.append((tone_period(note) + depth * vibrato(age, length), max(9, 14 - age // 6)))
    return out


def make_psg():
    log = SoundLog(RATE)
    psg = Image(log, 0)
    for frame in range(LENGTH):
        mixer = 0xBF  # noise off on all, I/O ports as an MSX keeps them
        for ch, (period, level) in enumerate(period_voices(frame, 1)):
            if period is not None:
                psg.set(frame, 2 * ch, period & 0xFF)
                psg.set(frame, 2 * ch + 1, period >> 8)
                mixer &= ~(1 << ch)
            psg.set(frame, 8 + ch, level)
        psg.set(frame, 7, mixer)
    return log.to_bytes(LENGTH)


def make_scc():
    log = SoundLog(RATE)
    scc = Image(log, 16)
    # Waveforms: a square on channel 0, a triangle on 1, a saw on 2.
    for i in range(32):
        scc.set(0, i, 0x70 if i < 16 else 0x90)
        scc.set(0, 32 + i, (8 * i - 128 if i < 16 else 127 - 8 * (i - 16)) & 0xFF)
        scc.set(0, 64 + i, (8 * i - 128) & 0xFF)
    for frame in range(LENGTH):
        enable = 0
        for ch, (period, level) in enumerate(period_voices(frame, 1)):
            if period is not None:
                scc.set(frame, 0x80 + 2 * ch, period & 0xFF)
                scc.set(frame, 0x81 + 2 * ch, period >> 8)
                enable |= 1 << ch
            scc.set(frame, 0x8A + ch, level)
        scc.set(frame, 0x8F, enable)
    return log.to_bytes(LENGTH)


def make_fm():
    log = SoundLog(RATE)
    opll = Image(log, 160)
    instruments = [3, 14, 1]  # piano-like, electric bass, violin-like
    # Rhythm mode, the bass drum's pitch and volume.
    opll.set(0, 0x16, 0x20)
    opll.set(0, 0x26, 0x05)
    opll.set(0, 0x36, 0x02)
    opll.set(0, 0x0E, 0x20)
    for frame in range(LENGTH):
        for ch, voice in enumerate(VOICES):
            s = sounding(voice, frame, gap=False)
            key = opll.regs.get(0x20 + ch, 0) & 0x10
            if s is None:
                if key:
                    opll.set(frame, 0x20 + ch, opll.regs[0x20 + ch] & 0x0F)
                continue
            note, age, tied, length = s
            block, fnum = block_fnumber(note)
            fnum += vibrato(age, length)
            volume = min(15, age // 8)
            opll.set(frame, 0x30 + ch, instruments[ch] << 4 | volume)
            if age == 0 and not tied and key:
                # A new note where one sounds: key off and on again at once.
                opll.set(frame, 0x20 + ch, opll.regs[0x20 + ch] & 0x0F)
            opll.set(frame, 0x10 + ch, fnum & 0xFF)
            opll.set(frame, 0x20 + ch, 0x10 | block << 1 | fnum >> 8)
        if frame % BASS_DRUM_EVERY == 0 and frame + EIGHTH < LENGTH:
            # The drum released and struck in one interrupt.
            opll.set(frame, 0x0E, 0x20, force=True)
            opll.set(frame, 0x0E, 0x30)
    return log.to_bytes(LENGTH)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out_dir, exist_ok=True)
    for name, make in (("two_step_psg.psg", make_psg), ("two_step_scc.psg", make_scc),
                       ("two_step_fm.psg", make_fm)):
        data = make()
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
