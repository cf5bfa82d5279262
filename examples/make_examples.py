#!/usr/bin/python3
"""Writes the bundled example sound logs.

    /usr/bin/python3 examples/make_examples.py [output directory]

Each tune is written out as a program on the source machine would have driven
its chips, one interrupt after another, and logged as a PSG sound log: a 16-byte
header, then register writes (code 0-15 PSG, 16 + register SCC, 160 + register
OPLL) and timing codes (255 one interrupt, 254 n for n interrupts).

  psg_tune.psg  PSG only: melody, a plucked bass on the hardware envelope,
                broken chords and a noise snare.          regtune psg_tune.psg ...
  fm_tune.psg   OPLL FM with its rhythm section, and a PSG harmony line.
                                                          regtune -opll fm_tune.psg ...
  scc_tune.psg  SCC wave-table round in four voices with a bass, and PSG noise
                drums.                                    regtune -scc scc_tune.psg ...
  fm_tune.vgm   fm_tune.psg as a VGM, as a player on the machine would be
                recorded: its header gives the chips' clocks, the rate, a GD3
                tag and a loop from the end back to the first bar of the tune
                after the drums.                          regtune fm_tune.vgm ...
  fm_tune.vgz   the same VGM, gzip-compressed.           regtune -loops 3 fm_tune.vgz ...

The output depends on nothing but this script: the same bytes on every run.
"""

import os
import sys

PSG_CLOCK = 1789772.5  # Hz; a tone period p sounds at PSG_CLOCK / (16 p)
OPLL_RATE = 50000.0  # Hz; block b, F-number F sound at F * 2^b * OPLL_RATE / 2^19

NOTE_NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def midi_note(name):
    """'C4' is 60, 'A4' is 69; a '#' or 'b' after the letter raises or lowers."""
    semitone = NOTE_NAMES[name[0]]
    rest = name[1:]
    if rest[0] == "#":
        semitone += 1
        rest = rest[1:]
    elif rest[0] == "b":
        semitone -= 1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + semitone


def frequency(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def tone_period(note):
    """The 12-bit PSG or SCC tone period nearest to the note."""
    return round(PSG_CLOCK / (16.0 * frequency(note)))


def block_fnumber(note):
    """The OPLL block and 9-bit F-number for the note, in the lowest block that holds it."""
    f = frequency(note)
    for block in range(8):
        fnum = round(f * 2**19 / (OPLL_RATE * 2**block))
        if fnum <= 511:
            return block, fnum
    raise ValueError("note too high for the OPLL")


def parse_voice(text, eighth, start=0, transpose=0):
    """Turns 'E5:2 r:1 ...' (note or rest 'r', length in eighth notes, '|' for
    bars) into (first interrupt, interrupts, MIDI note) triples."""
    notes = []
    t = start
    for token in text.split():
        if token == "|":
            continue
        name, length = token.split(":")
        frames = int(length) * eighth
        if name != "r":
            notes.append((t, frames, midi_note(name) + transpose))
        t += frames
    return notes


def note_at(notes, frame):
    """The note sounding at the interrupt, as (start, length, note), or None."""
    for n in notes:
        if n[0] <= frame < n[0] + n[1]:
            return n
    return None


class SoundLog:
    """Register writes grouped by interrupt, written out with timing codes."""

    def __init__(self, frequency_hz):
        self.frequency_hz = frequency_hz
        self.frames = {}

    def write(self, frame, code, value):
        self.frames.setdefault(frame, []).append((code, value))

    def to_bytes(self, length):
        out = bytearray(b"PSG\x1a")
        out += bytes([16, self.frequency_hz]) + bytes(10)  # version 16 carries the frequency
        frame = 0
        while frame < length:
            for code, value in self.frames.get(frame, []):
                out += bytes([code, value])
            # The interrupts until the next write: 255 for one, 254 n for more.
            wait = 1
            while frame + wait < length and frame + wait not in self.frames:
                wait += 1
            frame += wait
            while wait > 0:
                if wait == 1:
                    out.append(255)
                    wait = 0
                else:
                    n = min(wait, 255)
                    out += bytes([254, n])
                    wait -= n
        return bytes(out)


class Chip:
    """One chip's registers in a log: a write reaches the log only when it changes
    the register (or when forced, as for a restart)."""

    def __init__(self, log, code_base):
        self.log = log
        self.code_base = code_base
        self.regs = {}

    def set(self, frame, reg, value, force=False):
        if force or self.regs.get(reg) != value:
            self.regs[reg] = value
            self.log.write(frame, self.code_base + reg, value)


# PSG registers: 0-5 tone periods (low 8, high 4 bits) of A, B, C; 6 noise period;
# 7 mixer (bit set = off: bits 0-2 tone A-C, 3-5 noise A-C; bits 6-7 the I/O
# ports, kept at port B output); 8-10 levels (bit 4: follow the envelope);
# 11-12 envelope period; 13 envelope shape (a write restarts the envelope).
PSG_PORTS = 0x80


def psg_period(psg, frame, channel, note):
    p = tone_period(note)
    psg.set(frame, 2 * channel, p & 0xFF)
    psg.set(frame, 2 * channel + 1, p >> 8)


def psg_mixer(psg, frame, tone_on, noise_on):
    value = PSG_PORTS
    for ch in range(3):
        if not tone_on[ch]:
            value |= 1 << ch
        if not noise_on[ch]:
            value |= 8 << ch
    psg.set(frame, 7, value)


def psg_envelope_period(psg, frame, period):
    psg.set(frame, 11, period & 0xFF)
    psg.set(frame, 12, period >> 8)


def melody_level(age, peak):
    """A software volume envelope: a short accent, then a slow fall."""
    if age < 3:
        return peak
    if age < 9:
        return peak - 1
    if age < 20:
        return peak - 2
    return peak - 3


# ---------------------------------------------------------------- psg_tune
# A hymn tune in C at 50 Hz, eleven interrupts an eighth: melody on A, bass on B
# plucked by the hardware envelope (shape 0, one decay), broken chords on C with
# a noise snare on beats 2 and 4.

ODE_MELODY = """
E5:2 E5:2 F5:2 G5:2 | G5:2 F5:2 E5:2 D5:2 | C5:2 C5:2 D5:2 E5:2 | E5:3 D5:1 D5:4 |
E5:2 E5:2 F5:2 G5:2 | G5:2 F5:2 E5:2 D5:2 | C5:2 C5:2 D5:2 E5:2 | D5:3 C5:1 C5:4 |
D5:2 D5:2 E5:2 C5:2 | D5:2 E5:1 F5:1 E5:2 C5:2 | D5:2 E5:1 F5:1 E5:2 D5:2 | C5:2 D5:2 G4:4 |
E5:2 E5:2 F5:2 G5:2 | G5:2 F5:2 E5:2 D5:2 | C5:2 C5:2 D5:2 E5:2 | D5:3 C5:1 C5:4
"""

# One chord per half bar.
ODE_CHORDS = (
    "C C G G C Am G G "
    "C C G G C Am G C "
    "G C G C G Am D7 G "
    "C C G G C Am G C"
).split()

# Chord tones for the broken chords (low, middle, high) and the bass (root, fifth).
CHORD_TONES = {
    "C": ("C4", "E4", "G4"),
    "G": ("B3", "D4", "G4"),
    "Am": ("A3", "C4", "E4"),
    "D7": ("A3", "C4", "F#4"),
    "F": ("A3", "C4", "F4"),
    "C7": ("Bb3", "E4", "G4"),
    "G7": ("B3", "D4", "F4"),
}
CHORD_BASS = {
    "C": ("C3", "G2"),
    "G": ("G2", "D3"),
    "Am": ("A2", "E3"),
    "D7": ("D3", "A2"),
    "F": ("F2", "C3"),
    "C7": ("C3", "G2"),
    "G7": ("G2", "D3"),
}


def make_psg_tune():
    eighth = 11
    log = SoundLog(50)
    psg = Chip(log, 0)
    start = 11  # a short breath before the first note
    melody = parse_voice(ODE_MELODY, eighth, start)
    half_bar = 4 * eighth
    bass, arpeggio, snares = [], [], []
    for i, chord in enumerate(ODE_CHORDS):
        t = start + i * half_bar
        for q, name in enumerate(CHORD_BASS[chord]):
            bass.append((t + q * 2 * eighth, 2 * eighth, midi_note(name)))
        low, mid, high = CHORD_TONES[chord]
        for e, name in enumerate((low, mid, high, mid)):
            arpeggio.append((t + e * eighth, eighth, midi_note(name)))
        snares.append(t + 2 * eighth)  # beat 2 or 4
    end = start + len(ODE_CHORDS) * half_bar
    # The last chord: a long low C on the bass.
    bass.append((end, 4 * eighth, midi_note("C2")))
    length = end + 4 * eighth + 25

    psg_envelope_period(psg, 0, 2600)  # one decay in about 0.35 s
    psg.set(0, 13, 0)
    psg.set(0, 8, 0)
    psg.set(0, 9, 0)
    psg.set(0, 10, 9)
    psg.set(0, 6, 4)  # a high, hissing noise for the snare
    tone_on = [False, False, False]
    noise_on = [False, False, False]
    for frame in range(length):
        # A: the melody; the tone is switched off for the last interrupt of each
        # note, so that repeated notes sound again.
        n = note_at(melody, frame)
        if n and frame < n[0] + n[1] - 1:
            if frame == n[0]:
                psg_period(psg, frame, 0, n[2])
            psg.set(frame, 8, melody_level(frame - n[0], 13))
            tone_on[0] = True
        else:
            tone_on[0] = False
        # B: the bass, each note restarting the envelope.
        n = note_at(bass, frame)
        if n and frame < n[0] + n[1] - 1:
            if frame == n[0]:
                psg_period(psg, frame, 1, n[2])
                psg.set(frame, 13, 0, force=True)
                psg.set(frame, 9, 0x10, force=True)
            tone_on[1] = True
        else:
            tone_on[1] = False
        # C: broken chords, and the noise for two interrupts on each snare beat.
        n = note_at(arpeggio, frame)
        if n and frame < n[0] + n[1] - 1:
            if frame == n[0]:
                psg_period(psg, frame, 2, n[2])
            tone_on[2] = True
        else:
            tone_on[2] = False
        noise_on[2] = any(s <= frame < s + 2 for s in snares)
        psg_mixer(psg, frame, tone_on, noise_on)
    return log.to_bytes(length)


# ---------------------------------------------------------------- fm_tune
# A marching tune in C at 60 Hz, twelve interrupts an eighth. OPLL channel 0
# trumpet melody, 1 walking bass, 2-4 piano chords on the off-beats, 5 a flute an
# octave up in the second half; the rhythm section (channels 6-8) plays bass
# drum, snare, hi-hat, a tom fill and cymbals. The PSG adds a soft line a third
# below the melody in the second half.

SAINTS_MELODY = """
r:2 C5:2 E5:2 F5:2 | G5:8 | r:2 C5:2 E5:2 F5:2 | G5:8 | r:2 C5:2 E5:2 F5:2 |
G5:4 E5:4 | C5:4 E5:4 | D5:8 | r:2 E5:2 E5:2 D5:2 | C5:6 C5:2 | E5:4 G5:2 G5:2 |
F5:4 E5:2 F5:2 | G5:4 E5:4 | C5:4 D5:4 | C5:8
"""
# One chord per half bar, the pickup bar first.
SAINTS_CHORDS = (
    "C C C C C C C C C C C C C C G7 G7 G7 G7 C C C7 C7 F F C C C G7 C C"
).split()

# OPLL registers: 0x0E rhythm (bit 5 rhythm mode, bits 0-4 hi-hat, cymbal, tom,
# snare, bass drum); 0x10-0x18 F-number low 8 bits; 0x20-0x28 bit 4 key-on,
# bits 1-3 block, bit 0 F-number bit 8; 0x30-0x38 instrument (high nibble) and
# volume as an attenuation (low nibble). In rhythm mode 0x36-0x38 hold the drum
# volumes: 0x36 bass drum; 0x37 hi-hat, snare; 0x38 tom, cymbal.
TRUMPET, FLUTE, PIANO, ACOUSTIC_BASS = 7, 4, 3, 14
HI_HAT, CYMBAL, TOM, SNARE, BASS_DRUM = 1, 2, 4, 8, 16


def opll_note_on(opll, frame, channel, note):
    block, fnum = block_fnumber(note)
    pitch = block << 1 | fnum >> 8
    if (opll.regs.get(0x20 + channel, 0) & 0x0F) != pitch:
        opll.set(frame, 0x20 + channel, pitch)  # the new block with the key still off
    opll.set(frame, 0x10 + channel, fnum & 0xFF)
    opll.set(frame, 0x20 + channel, 0x10 | pitch)


def opll_key_off(opll, frame, channel):
    opll.set(frame, 0x20 + channel, opll.regs.get(0x20 + channel, 0) & 0x0F)


def third_below(note):
    """The note two steps of the C major scale lower."""
    scale = [0, 2, 4, 5, 7, 9, 11]
    octave, semitone = divmod(note, 12)
    degree = scale.index(semitone) - 2
    if degree < 0:
        degree += 7
        octave -= 1
    return 12 * octave + scale[degree]


def make_fm_tune():
    eighth = 12
    bar = 8 * eighth
    log = SoundLog(60)
    psg = Chip(log, 0)
    opll = Chip(log, 160)
    start = bar  # one bar of drums first
    melody = parse_voice(SAINTS_MELODY, eighth, start)
    tune_end = start + len(SAINTS_CHORDS) * 4 * eighth
    second_half = start + 8 * bar
    flute = [(t, d, n + 12) for (t, d, n) in melody if t >= second_half]
    harmony = [(t, d, third_below(n) - 12) for (t, d, n) in melody if t >= second_half]

    walking = {"C": "C3 E3 G3 A3", "C7": "C3 E3 G3 Bb3", "F": "F2 A2 C3 D3", "G7": "G2 B2 D3 F3"}
    comp = {"C": ("C4", "E4", "G4"), "C7": ("C4", "E4", "Bb4"), "F": ("C4", "F4", "A4"),
            "G7": ("B3", "D4", "F4")}
    bass, chords = [], []
    for i, chord in enumerate(SAINTS_CHORDS):
        t = start + i * 4 * eighth
        steps = walking[chord].split()
        for q in range(2):
            bass.append((t + q * 2 * eighth, 2 * eighth, midi_note(steps[(i % 2) * 2 + q])))
        # A stab on the off-beat of each beat.
        for q in range(2):
            chords.append((t + q * 2 * eighth + eighth, eighth, comp[chord]))
    # The final chord, held.
    bass.append((tune_end, 6 * eighth, midi_note("C2")))
    chords.append((tune_end, 6 * eighth, ("C4", "E4", "G4")))
    length = tune_end + 8 * eighth + 30

    # Drum hits: each held for three interrupts.
    hits = {}

    def hit(t, drums):
        for k in range(3):
            hits[t + k] = hits.get(t + k, 0) | drums

    for t in range(0, tune_end - start, eighth):
        beat, half = divmod(t // eighth, 2)
        drums = HI_HAT
        if half == 0:
            drums |= BASS_DRUM if beat % 2 == 0 else SNARE
        hit(start + t, drums)
    for k in range(4):  # a tom fill before the second half
        hit(second_half - (4 - k) * eighth, TOM)
    hit(start, CYMBAL)
    hit(second_half, CYMBAL)
    hit(tune_end, CYMBAL | BASS_DRUM)
    for k in range(0, start, 2 * eighth):  # the count-in: hi-hat on the beats
        hit(k, HI_HAT)

    opll.set(0, 0x0E, 0x20)  # rhythm mode on, no drum yet
    for reg, value in ((0x16, 0x20), (0x17, 0x50), (0x18, 0xC0), (0x26, 0x05), (0x27, 0x05), (0x28, 0x01)):
        opll.set(0, reg, value)  # the drums' own pitches
    opll.set(0, 0x36, 0x02)
    opll.set(0, 0x37, 0x53)  # hi-hat softer than the snare
    opll.set(0, 0x38, 0x24)
    opll.set(0, 0x30, TRUMPET << 4 | 1)
    opll.set(0, 0x31, ACOUSTIC_BASS << 4 | 0)
    for ch in (2, 3, 4):
        opll.set(0, 0x30 + ch, PIANO << 4 | 4)
    opll.set(0, 0x35, FLUTE << 4 | 5)
    psg.set(0, 8, 9)
    psg.set(0, 9, 0)
    psg.set(0, 10, 0)

    def play(voice, channel, frame, stop_early=True):
        """Keys the channel on at each note's start and off for its last interrupt."""
        n = note_at(voice, frame)
        if n and (not stop_early or frame < n[0] + n[1] - 1):
            if frame == n[0]:
                opll_note_on(opll, frame, channel, n[2])
        else:
            opll_key_off(opll, frame, channel)

    psg_tone = [False, False, False]
    for frame in range(length):
        play(melody, 0, frame)
        play(bass, 1, frame)
        play(flute, 5, frame)
        c = note_at(chords, frame)
        for k in range(3):
            if c and frame < c[0] + c[1] - 2:
                if frame == c[0]:
                    opll_note_on(opll, frame, 2 + k, midi_note(c[2][k]))
            else:
                opll_key_off(opll, frame, 2 + k)
        opll.set(frame, 0x0E, 0x20 | hits.get(frame, 0))
        h = note_at(harmony, frame)
        if h and frame < h[0] + h[1] - 1:
            if frame == h[0]:
                psg_period(psg, frame, 0, h[2])
            psg_tone[0] = True
        else:
            psg_tone[0] = False
        psg_mixer(psg, frame, psg_tone, [False, False, False])
    return log.to_bytes(length)


# ---------------------------------------------------------------- scc_tune
# A round in four voices on SCC channels 0-3 at 50 Hz, eleven interrupts an
# eighth, each voice entering two bars after the one before; SCC channel 4 plays
# the bass. The PSG plays the drums: noise on channel A, each hit a decay of the
# hardware envelope.

ROUND = """
C4:2 D4:2 E4:2 C4:2 | C4:2 D4:2 E4:2 C4:2 | E4:2 F4:2 G4:4 | E4:2 F4:2 G4:4 |
G4:1 A4:1 G4:1 F4:1 E4:2 C4:2 | G4:1 A4:1 G4:1 F4:1 E4:2 C4:2 | C4:2 G3:2 C4:4 | C4:2 G3:2 C4:4
"""

# SCC registers: 0x00-0x7F the waveforms of channels 0-3 (channel 4 shares the
# last), 32 signed samples each; 0x80-0x89 periods (low 8, high 4 bits) of
# channels 0-4; 0x8A-0x8E volumes 0-15; 0x8F channel enable, bit c for channel c.


def scc_waveforms():
    import math

    waves = []
    waves.append([round(120 * math.sin(2 * math.pi * i / 32)) for i in range(32)])  # sine
    waves.append([100 if i < 12 else -100 for i in range(32)])  # narrow pulse
    waves.append([round(-127 + 254 * abs(i - 16) / 16) for i in range(32)])  # triangle
    waves.append([round(-128 + 255 * i / 31) for i in range(32)])  # sawtooth
    return waves


def make_scc_tune():
    eighth = 11
    bar = 8 * eighth
    log = SoundLog(50)
    psg = Chip(log, 0)
    scc = Chip(log, 16)
    start = bar  # one bar of drums and bass first
    voices = [parse_voice(ROUND, eighth, start + v * 2 * bar, transpose) for v, transpose in
              enumerate((12, 0, 12, 0))]
    peaks = (11, 10, 10, 9)
    round_end = start + 14 * bar
    # The last bar: a held C major chord.
    for v, name in enumerate(("C5", "G4", "E5", "C4")):
        voices[v].append((round_end, 8 * eighth, midi_note(name)))
    bass = []
    for b in range(15):
        t = b * bar
        root, fifth = ("C3", "G2") if b % 4 != 3 else ("G2", "G2")
        bass.append((t, 4 * eighth, midi_note(root)))
        bass.append((t + 4 * eighth, 4 * eighth, midi_note(fifth)))
    bass.append((round_end, 8 * eighth, midi_note("C2")))
    length = round_end + bar + 25
    drums = []  # (interrupt, noise period)
    for b in range(15):
        for beat in range(4):
            drums.append((b * bar + beat * 2 * eighth, 28 if beat % 2 == 0 else 6))
    drums.append((round_end, 28))

    for w, wave in enumerate(scc_waveforms()):
        for i, sample in enumerate(wave):
            scc.set(0, 32 * w + i, sample & 0xFF)
    psg_envelope_period(psg, 0, 900)  # a decay in about 0.12 s
    psg.set(0, 13, 0)
    enable = 0
    for frame in range(length):
        channels = voices + [bass]
        for ch, voice in enumerate(channels):
            n = note_at(voice, frame)
            bit = 1 << ch
            if n and frame < n[0] + n[1] - 1:
                if frame == n[0]:
                    p = tone_period(n[2])
                    scc.set(frame, 0x80 + 2 * ch, p & 0xFF)
                    scc.set(frame, 0x81 + 2 * ch, p >> 8)
                peak = peaks[ch] if ch < 4 else 11
                scc.set(frame, 0x8A + ch, melody_level(frame - n[0], peak))
                enable |= bit
            else:
                enable &= ~bit
        scc.set(frame, 0x8F, enable)
        noise_on = False
        for t, noise in drums:
            if frame == t:
                psg.set(frame, 6, noise)
                psg.set(frame, 13, 0, force=True)
                psg.set(frame, 8, 0x10, force=True)
            if t <= frame < t + 2 * eighth - 1:
                noise_on = True
        psg_mixer(psg, frame, [False, False, False], [noise_on, False, False])
    return log.to_bytes(length)


PSG_VGM_CLOCK = 1789773  # Hz, an MSX's PSG as VGM files give it
OPLL_VGM_CLOCK = 3579545  # Hz
VGM_SAMPLE_RATE = 44100


def gd3_tag(track, game, system, author, date, by, notes):
    """A GD3 tag: its eleven strings (English and Japanese names of the track,
    game, system and author, then date, who made the file, notes) in UTF-16LE."""
    strings = [track, "", game, "", system, "", author, "", date, by, notes]
    body = b"".join(text.encode("utf-16-le") + b"\0\0" for text in strings)
    return b"Gd3 " + (0x100).to_bytes(4, "little") + len(body).to_bytes(4, "little") + body


def vgm_of_sound_log(log, loop_frame, tag):
    """A sound log of the PSG and the OPLL as a VGM 1.61: each record becomes
    its chip's write (A0 PSG, 51 OPLL), each interrupt a wait of one frame of
    the log's frequency, and the loop starts at the writes of interrupt
    `loop_frame`."""
    rate = log[5]
    frame_samples = VGM_SAMPLE_RATE // rate  # 735 at 60 Hz, 882 at 50 Hz
    frame_wait = {735: bytes([0x62]), 882: bytes([0x63])}[frame_samples]
    data = bytearray()
    frame = 0
    loop_at = None
    at = 16
    while at < len(log):
        if frame == loop_frame and loop_at is None:
            loop_at = len(data)
        code = log[at]
        if code == 255:
            data += frame_wait
            frame += 1
            at += 1
            continue
        if at + 1 >= len(log):
            break
        value = log[at + 1]
        at += 2
        if code == 254:
            for _ in range(value):
                data += frame_wait
                frame += 1
                if frame == loop_frame and loop_at is None:
                    loop_at = len(data)
        elif code < 16:
            data += bytes([0xA0, code, value])
        elif 160 <= code < 224:
            data += bytes([0x51, code - 160, value])
        else:
            raise ValueError(f"record {code} is for no chip of this VGM")
    data.append(0x66)  # the end of the data
    header = bytearray(0x100)

    def field(offset, value):
        header[offset:offset + 4] = value.to_bytes(4, "little")

    header[0:4] = b"Vgm "
    data_start = len(header)
    gd3_start = data_start + len(data)
    total = frame * frame_samples
    field(0x04, gd3_start + len(tag) - 0x04)  # the end of the file
    field(0x08, 0x161)  # version 1.61
    field(0x10, OPLL_VGM_CLOCK)
    field(0x14, gd3_start - 0x14)
    field(0x18, total)
    field(0x1C, data_start + loop_at - 0x1C)
    field(0x20, total - loop_frame * frame_samples)
    field(0x24, rate)
    field(0x34, data_start - 0x34)
    field(0x74, PSG_VGM_CLOCK)
    return bytes(header) + bytes(data) + tag


def make_fm_vgm(fm_log):
    eighth = 12
    bar = 8 * eighth
    tag = gd3_tag("FM tune", "REGTUNE examples", "MSX", "REGTUNE", "2026", "make_examples.py",
                  "fm_tune.psg; loops back to the first bar after the drums")
    return vgm_of_sound_log(fm_log, bar, tag)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out_dir, exist_ok=True)
    import gzip

    logs = {}
    for name, make in (("psg_tune.psg", make_psg_tune), ("fm_tune.psg", make_fm_tune),
                       ("scc_tune.psg", make_scc_tune)):
        logs[name] = make()
    vgm = make_fm_vgm(logs["fm_tune.psg"])
    files = dict(logs)
    files["fm_tune.vgm"] = vgm
    # No time or name in the gzip header, so that every run writes the same bytes.
    files["fm_tune.vgz"] = gzip.compress(vgm, compresslevel=9, mtime=0)
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
