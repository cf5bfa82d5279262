#!/usr/bin/python3
"""Writes the note lists of the PSG, SCC, OPLL and SN76489 programs
(psg_song.inc, scc_song.inc, opll_song.inc, sn76489_song.inc) and the events of the loop-timed PSG program
(psg_no_frame_song.inc), all read by pasmo; the log scc_and_fm.psg; and the
notes that each recording must give (NAME.notes for NAME.vgm): for the
programs from their own lists, for the sound-log player's recordings from the
log through chip_notes.py.

    /usr/bin/python3 make_songs.py FOLDER

The expected notes come from the chips themselves: a PSG tone period P sounds
at 1789773 / (16 P) Hz, an SCC period P at 3579545 / (32 (P + 1)) Hz, an OPLL
F-number F in block B at F x 2^B x (3579545 / 72) / 2^19 Hz, an SN76489
period N at 3579545 / (32 N) Hz; a frequency f is
MIDI note round(69 + 12 log2(f / 440)). The channels are those of the
converter: PSG tone A-C on MIDI channels 10-12 and the noise mixed into A-C on
13-15, where a noise period N plays as the tone period 8 N + 16 would; SCC
channel c and OPLL channel c on MIDI channel c; the OPLL's rhythm on channel 9
with bass drum 36, snare 40, tom 47, top cymbal 49, hi-hat 42; SN76489 tone
channel c on MIDI channel 10 + c and its noise on 13, where a shift rate of
the tone period R plays as the tone period 8 R + 16 (white noise) or 16 R
(periodic noise) would.

A note of a list starts at an interrupt and sounds for its 'on' interrupts:
its gate (mixer bit, SCC enable bit, OPLL key) opens at the first and closes
at the interrupt after the last. Interrupts count from the program's first
interrupt, which writes the recording's first batch; the MSX2+ video chip
interrupts every 262 x 228 = 59736 Z80 cycles (3579545 Hz), 59.92 times a
second.
"""

import math
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chip_notes  # noqa: E402

PSG_CLOCK = 1789773
SCC_CLOCK = 3579545
OPLL_RATE = 3579545 / 72
FRAME_SECONDS = 262 * 228 / 3579545
NOTE_NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def midi_note(name):
    """'A4' is 69, 'C4' 60; a '#' or 'b' after the letter raises or lowers."""
    semitone = NOTE_NAMES[name[0]]
    rest = name[1:]
    if rest[0] == "#":
        semitone, rest = semitone + 1, rest[1:]
    elif rest[0] == "b":
        semitone, rest = semitone - 1, rest[1:]
    return 12 * (int(rest) + 1) + semitone


def hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def nearest(f):
    return round(69 + 12 * math.log2(f / 440.0))


def converter_note(f):
    """The note of the converter's pitch table for a frequency (middle C
    261.63 Hz, halves upward); used only to make sure that no chosen pitch lies
    so near the border of two notes that this and nearest() could differ."""
    return math.floor(60 + 12 * math.log2(f / 261.63) + 0.5)


def checked(f_chip, f_table):
    n = nearest(f_chip)
    assert n == converter_note(f_table), (f_chip, f_table)
    return n


def psg_period(note):
    return round(PSG_CLOCK / (16 * hz(note)))


def psg_note(period):
    return checked(PSG_CLOCK / (16 * period), 1789772.5 / (16 * period))


def scc_period(note):
    return round(SCC_CLOCK / (32 * hz(note))) - 1


def scc_note(period):
    return checked(SCC_CLOCK / (32 * (period + 1)), 1789772.5 / (16 * period))


def opll_pitch(note):
    """Block and F-number, in the lowest block whose F-number fits 9 bits."""
    for block in range(8):
        fnum = round(hz(note) * 2**19 / (OPLL_RATE * 2**block))
        if fnum <= 511:
            return block, fnum
    raise ValueError(note)


def opll_note(block, fnum):
    return checked(fnum * 2**block * OPLL_RATE / 2**19, fnum * 2**block * 50000 / 2**19)


class Channel:
    """A note list: (length, on, pitch word, level, decay, x1, x2) each, and
    the notes it gives: (MIDI channel, note, first interrupt, end interrupt)."""

    def __init__(self, label):
        self.label = label
        self.events = []
        self.time = 0
        self.notes = []

    def add(self, length, on, pitch=0, level=0, decay=0, x1=0, x2=0, gives=()):
        assert 0 < length < 256 and 0 <= on <= length
        self.events.append((length, on, pitch, level, decay, x1, x2))
        assert on < length or not gives  # every note here ends by its gate
        for channel, note in gives:
            self.notes.append((channel, note, self.time, self.time + on, "gate"))
        self.time += length

    def rest(self, length):
        self.add(length, 0)

    def inc(self):
        lines = [f"{self.label}:"]
        for length, on, pitch, level, decay, x1, x2 in self.events:
            lines.append(f"        db      {length}, {on}, {pitch & 0xFF}, {pitch >> 8}, "
                         f"{level}, {decay}, {x1}, {x2}")
        lines.append("        db      0")
        return "\n".join(lines) + "\n"


def voice(text, eighth):
    """'E5:2 r:1 ...' as (note name or None, interrupts)."""
    out = []
    for token in text.split():
        if token == "|":
            continue
        name, length = token.split(":")
        out.append((None if name == "r" else name, int(length) * eighth))
    return out


# ------------------------------------------------------------------ PSG
# 60 Hz, an eighth of 10 interrupts. Four bars with the bass on the one-shot
# decay and noise drums, then two bars of a held chord: the bass on the
# repeating triangle, channel C with tone and noise at once.
TONE, NOISE, ENVELOPE = 1, 2, 4
SHAPE_DECAY, SHAPE_TRIANGLE = 0, 14

PSG_MELODY = """
E5:1 G5:1 A5:2 G5:1 E5:1 C5:2 | D5:1 E5:1 F5:2 E5:1 D5:1 G4:2 |
E5:1 G5:1 A5:2 C6:1 B5:1 A5:2 | G5:1 E5:1 D5:1 E5:1 C5:4
"""
PSG_BASS_ROOTS = [("C3", "G3"), ("G2", "D3"), ("F2", "C3"), ("C3", "G3")]


def psg_song():
    eighth = 10
    a, b, c = Channel("psg_a"), Channel("psg_b"), Channel("psg_c")
    for name, length in voice(PSG_MELODY, eighth):
        p = psg_period(midi_note(name))
        a.add(length, length - 1, p, 13, 8, TONE, 0, [(10, psg_note(p))])
    for root, fifth in PSG_BASS_ROOTS:
        for k in range(8):
            p = psg_period(midi_note(root if k % 2 == 0 else fifth))
            b.add(eighth, eighth - 1, p, 0, 0, TONE | ENVELOPE, SHAPE_DECAY, [(11, psg_note(p))])
    for bar in range(4):
        for beat in range(4):
            n = 28 if beat % 2 == 0 else 6  # a low rumble, a hiss
            c.add(2 * eighth, 3, 0, 12, 1, NOISE, n, [(15, psg_note(8 * n + 16))])
    hold = 16 * eighth
    p = psg_period(midi_note("E5"))
    a.add(hold, hold - 10, p, 12, 20, TONE, 0, [(10, psg_note(p))])
    p = psg_period(midi_note("C3"))
    b.add(hold, hold - 10, p, 0, 0, TONE | ENVELOPE, SHAPE_TRIANGLE, [(11, psg_note(p))])
    p = psg_period(midi_note("G4"))
    c.add(hold, hold - 10, p, 9, 0, TONE | NOISE, 10, [(12, psg_note(p)), (15, psg_note(8 * 10 + 16))])
    return [a, b, c]


# ------------------------------------------------------------------ SCC
# 60 Hz, an eighth of 12 interrupts: melody (channel 0), a line a sixth below
# (1), off-beat chord stabs (2, 3), a walking bass (4); four bars and a held
# chord.
SCC_MELODY = """
G5:2 E5:1 F5:1 G5:2 C6:2 | B5:1 A5:1 G5:1 F5:1 E5:4 |
F5:2 D5:1 E5:1 F5:2 A5:2 | G5:1 F5:1 E5:1 D5:1 C5:4
"""
SCC_SECOND = """
B4:2 G4:1 A4:1 B4:2 E5:2 | D5:1 C5:1 B4:1 A4:1 G4:4 |
A4:2 F4:1 G4:1 A4:2 C5:2 | B4:1 A4:1 G4:1 F4:1 E4:4
"""
SCC_CHORDS = [("E4", "G4"), ("E4", "G4"), ("F4", "A4"), ("E4", "G4")]
SCC_BASS = "C3 E3 G3 E3 C3 E3 G3 C3 F2 A2 C3 A2 G2 B2 D3 G2"


def scc_song():
    eighth = 12
    chans = [Channel(f"scc_{k}") for k in range(5)]
    for ch, text, level in ((0, SCC_MELODY, 14), (1, SCC_SECOND, 10)):
        for name, length in voice(text, eighth):
            p = scc_period(midi_note(name))
            chans[ch].add(length, length - 1, p, level, 6, 0, 0, [(ch, scc_note(p))])
    for low, high in SCC_CHORDS:
        for beat in range(4):
            for ch, name in ((2, low), (3, high)):
                chans[ch].rest(eighth)
                p = scc_period(midi_note(name))
                chans[ch].add(eighth, 8, p, 10, 2, 0, 0, [(ch, scc_note(p))])
    for name in SCC_BASS.split():
        p = scc_period(midi_note(name))
        chans[4].add(2 * eighth, 2 * eighth - 2, p, 13, 4, 0, 0, [(4, scc_note(p))])
    hold = 8 * eighth
    for ch, name in enumerate(("C6", "E5", "G4", "C5", "C2")):
        p = scc_period(midi_note(name))
        chans[ch].add(hold, hold - 6, p, 12, 10, 0, 0, [(ch, scc_note(p))])
    return chans


def scc_waveforms():
    """Sine, square, triangle, sawtooth: 32 signed samples each, channels 0-3
    (channel 4 plays channel 3's)."""
    sine = [round(120 * math.sin(2 * math.pi * i / 32)) for i in range(32)]
    square = [96 if i < 16 else -96 for i in range(32)]
    triangle = [round(-120 + 240 * abs(i - 16) / 16) for i in range(32)]
    saw = [round(-128 + 255 * i / 31) for i in range(32)]
    return [sine, square, triangle, saw]


# ------------------------------------------------------------------ OPLL
# 60 Hz, an eighth of 10 interrupts: melody on channel 0 (flute, then violin
# for the last two bars), bass on 1 (electric bass), chords on 2 and 3
# (piano), and the rhythm section: bass drum, snare, hi-hat, a tom fill and
# the cymbal; then two seconds of silence and a held chord.
FLUTE, VIOLIN, PIANO, BASS = 4, 1, 3, 15
HI_HAT, CYMBAL, TOM, SNARE, BASS_DRUM = 1, 2, 4, 8, 16
DRUM_NOTES = {HI_HAT: 42, CYMBAL: 49, TOM: 47, SNARE: 40, BASS_DRUM: 36}
OPLL_MELODY = """
C5:2 D5:1 E5:1 G5:2 E5:2 | F5:1 E5:1 D5:1 C5:1 D5:4 |
E5:2 F5:1 G5:1 A5:2 G5:2 | F5:1 D5:1 B4:1 D5:1 C5:4
"""
OPLL_BASS = "C3 G2 C3 G2 D3 A2 G2 B2 C3 E3 F2 A2 G2 D3 C3 C3"
OPLL_CHORDS = [("E4", "G4"), ("F4", "A4"), ("E4", "A4"), ("D4", "F4")]
# The drum pitches (channels 6-8) and volumes as attenuations (0x36 bass
# drum; 0x37 hi-hat, snare; 0x38 tom, cymbal), and rhythm mode on.
OPLL_INIT = [(0x16, 0x20), (0x17, 0x50), (0x18, 0xC0), (0x26, 0x05), (0x27, 0x05), (0x28, 0x01),
             (0x36, 0x02), (0x37, 0x43), (0x38, 0x22), (0x0E, 0x20)]


def opll_song():
    eighth = 10
    chans = [Channel(f"opll_{k}") for k in range(4)]
    drums = Channel("opll_drums")

    def pitch(name):
        block, fnum = opll_pitch(midi_note(name))
        return (block << 1 | fnum >> 8) << 8 | (fnum & 0xFF), opll_note(block, fnum)

    bar = 0
    for name, length in voice(OPLL_MELODY, eighth):
        instrument = FLUTE if chans[0].time < 2 * 8 * eighth else VIOLIN
        w, n = pitch(name)
        chans[0].add(length, length - 2, w, 0, 0, instrument << 4 | 1, 0, [(0, n)])
    for name in OPLL_BASS.split():
        w, n = pitch(name)
        chans[1].add(2 * eighth, 2 * eighth - 3, w, 0, 0, BASS << 4 | 0, 0, [(1, n)])
    for low, high in OPLL_CHORDS:
        for half in range(2):
            for ch, name in ((2, low), (3, high)):
                chans[ch].rest(2 * eighth)
                w, n = pitch(name)
                chans[ch].add(2 * eighth, eighth, w, 0, 0, PIANO << 4 | 3, 0, [(ch, n)])
    for bar in range(4):
        for e in range(8):
            bits = HI_HAT
            if e % 4 == 0:
                bits |= BASS_DRUM
            elif e % 4 == 2:
                bits |= SNARE
            if bar == 0 and e == 0:
                bits |= CYMBAL
            if bar == 3 and e >= 4:
                bits = TOM | (BASS_DRUM if e == 4 else 0)
            drums.add(eighth, 2, 0, 0, 0, bits, 0,
                      [(9, DRUM_NOTES[d]) for d in sorted(DRUM_NOTES) if bits & d])
    # Two seconds of silence before the last chord: longer than the 65535
    # samples of one wait.
    for ch in chans + [drums]:
        ch.rest(120)
    hold = 8 * eighth
    for ch, name, inst in ((0, "C5", VIOLIN), (1, "C2", BASS), (2, "E4", PIANO), (3, "G4", PIANO)):
        w, n = pitch(name)
        chans[ch].add(hold, hold - 8, w, 0, 0, inst << 4 | (1 if ch == 0 else 3), 0, [(ch, n)])
    drums.add(hold, 3, 0, 0, 0, CYMBAL | BASS_DRUM, 0, [(9, 36), (9, 49)])
    return chans + [drums]


# ------------------------------------------------------------------ PSG, no frame
# Timed by delay loops: a melody on A, a bass on B changing every fourth note;
# each melody note lasts 320 ms bent by a slow swell and a pseudo-random push of
# up to 20 ms, and its tone stops 25 ms before the next; the bass stops 40 ms
# before its next note. An event of n writes and loop count D lasts
# 68 n + 30 D + 66 cycles of the 3579545 Hz Z80. The piece lasts 47 s.
Z80_CLOCK = 3579545
NO_FRAME_MELODY = """
E5 D5 C5 D5 E5 E5 E5 r D5 D5 D5 r E5 G5 G5 r
E5 D5 C5 D5 E5 E5 E5 C5 D5 D5 E5 D5 C5 r r r
"""
NO_FRAME_BASS = "C3 G2 C3 G2 C3 G2 C3 C3"


def psg_no_frame_song():
    melody = NO_FRAME_MELODY.split() * 4
    bass = NO_FRAME_BASS.split() * 4
    starts = [0.0]
    for k in range(len(melody)):
        length = 0.320 * (1 + 0.35 * math.sin(2 * math.pi * k / 23)) + ((k * 7919) % 41 - 20) / 1000
        starts.append(starts[-1] + length)
    changes = {}  # time -> {register: value}, in order of the registers
    notes = []

    def at(t, reg, value):
        changes.setdefault(round(t * Z80_CLOCK), {})[reg] = value

    at(0, 8, 12)
    at(0, 9, 10)
    gates = []  # (time, channel, open)
    for k, name in enumerate(melody):
        if name != "r":
            p = psg_period(midi_note(name))
            at(starts[k], 0, p & 0xFF)
            at(starts[k], 1, p >> 8)
            gates += [(starts[k], 0, True), (starts[k + 1] - 0.025, 0, False)]
            notes.append((10, psg_note(p), starts[k], starts[k + 1] - 0.025))
    for k, name in enumerate(bass):
        begin, end = starts[4 * k], starts[4 * k + 4]
        p = psg_period(midi_note(name))
        at(begin, 2, p & 0xFF)
        at(begin, 3, p >> 8)
        gates += [(begin, 1, True), (end - 0.040, 1, False)]
        notes.append((11, psg_note(p), begin, end - 0.040))
    tone = [False, False, False]
    for t, c, on in sorted(gates, key=lambda g: (g[0], g[2])):
        tone[c] = on
        at(t, 7, 0xB8 | sum(1 << i for i in range(3) if not tone[i]))
    # Loop counts go to 65535 (1.97 M cycles): a longer silence gets writes of
    # channel A's unchanged volume between.
    times = sorted(changes)
    for a, b in zip(times, times[1:]):
        for k in range(1, (b - a) // 1500000 + 1):
            changes[a + k * (b - a) // ((b - a) // 1500000 + 1)] = {8: 12}
    # The events, each loop count chosen to bring the next event to its time.
    times = sorted(changes)
    lines = ["events:"]
    now = 0
    cycle_of = {}
    for i, t in enumerate(times):
        cycle_of[t] = now
        regs = sorted(changes[t].items(), key=lambda rv: (rv[0] == 7, rv[0]))
        after = times[i + 1] if i + 1 < len(times) else t + Z80_CLOCK // 2
        count = round((after - now - 68 * len(regs) - 66) / 30)
        assert 0 < count < 65536, (t, after, now, count)
        lines.append(f"        db      {len(regs)}, " + ", ".join(f"{r}, {v}" for r, v in regs))
        lines.append(f"        dw      {count}")
        now += 68 * len(regs) + 30 * count + 66
    lines.append("        db      0")
    length = now  # the cycle at which the music ends
    frame = 262 * 228  # cycles of a 60 Hz video frame, the unit of the notes file

    def frames(t):
        return round(cycle_of[round(t * Z80_CLOCK)] / frame, 2)

    out = [(c, n, frames(a), frames(b), "gate") for c, n, a, b in notes]
    return lines, sorted(out, key=lambda n: (n[2], n[0], n[1])), length / frame


# ------------------------------------------------------------------ SN76489
# 60 Hz, an eighth of 8 interrupts: a melody on tone 0 with a software
# decay, a line a third below on tone 1, a bass on tone 2, drums on the noise
# (white at clock / 512, periodic at clock / 2048 for a low thump); four bars,
# then a held chord.
SN76489_CLOCK = 3579545
SN76489_MELODY = """
C5:1 E5:1 G5:2 A5:1 G5:1 E5:2 | F5:1 A5:1 C6:2 B5:1 A5:1 G5:2 |
E5:1 G5:1 C6:2 D6:1 C6:1 A5:2 | G5:1 F5:1 E5:1 D5:1 C5:4
"""
SN76489_SECOND = """
A4:2 E4:2 F4:2 C4:2 | D4:2 F4:2 G4:2 E4:2 |
C4:2 E4:2 F4:2 F4:2 | E4:2 D4:2 C4:4
"""
SN76489_BASS = "C3 G3 C3 G3 F3 C3 G3 D3 A2 E3 F3 C3 G3 B2 C3 C3"  # A2 (110 Hz) is the lowest tone
WHITE_FAST, PERIODIC_SLOW = 4, 2  # noise register bits: white at rate 0, periodic at rate 2


def sn76489_period(note):
    period = round(SN76489_CLOCK / (32 * hz(midi_note(note))))
    assert 10 <= period <= 1023, note  # 10 bits
    return period


def sn76489_note(period):
    return checked(SN76489_CLOCK / (32 * period), 1789772.5 / (16 * period))


def sn76489_song():
    eighth = 8
    tones = [Channel("sn_0"), Channel("sn_1"), Channel("sn_2")]
    noise = Channel("sn_noise")
    for c, (text, level, decay) in enumerate([(SN76489_MELODY, 13, 6), (SN76489_SECOND, 9, 0)]):
        for name, length in voice(text, eighth):
            p = sn76489_period(name)
            tones[c].add(length, length - 2, p, level, decay, 0, 0, [(10 + c, sn76489_note(p))])
    for name in SN76489_BASS.split():
        p = sn76489_period(name)
        tones[2].add(2 * eighth, 2 * eighth - 3, p, 12, 0, 0, 0, [(12, sn76489_note(p))])
    for bar in range(4):
        for beat in range(4):
            bits = PERIODIC_SLOW if beat % 2 == 0 else WHITE_FAST
            key = 16 * 64 if bits == PERIODIC_SLOW else 8 * 16 + 16
            noise.add(2 * eighth, 4, 0, 14, 1, bits, 0, [(13, sn76489_note(key))])
    hold = 16 * eighth
    for c, name in enumerate(["E5", "G4", "C3"]):
        p = sn76489_period(name)
        tones[c].add(hold, hold - 8, p, 11, 10 if c == 0 else 0, 0, 0, [(10 + c, sn76489_note(p))])
    noise.rest(hold)
    return tones + [noise]


def notes_file(title, chans):
    notes = sorted((n for ch in chans for n in ch.notes), key=lambda n: (n[2], n[0], n[1]))
    return chip_notes.format_notes(title, notes, FRAME_SECONDS, "from the program's note lists")


# The recordings of the sound-log player: name, example log, video interrupts a second.
LOG_RECORDINGS = [("log_psg_tune", "psg_tune", 60), ("log_psg_tune_jitter", "psg_tune", 60),
                  ("log_scc_tune", "scc_tune", 60), ("log_scc_tune_jitter", "scc_tune", 60),
                  ("log_fm_tune", "fm_tune", 60), ("log_fm_tune_jitter", "fm_tune", 60),
                  ("log_psg_tune_50hz", "psg_tune", 50), ("log_scc_tune_50hz", "scc_tune", 50)]


def log_notes(name, tune, rate):
    """The notes of an example log played at rate interrupts a second,
    counted from its first write, as chip_notes.py reads its registers."""
    frame_seconds = (262 if rate == 60 else 313) * 228 / 3579545
    writes, length = chip_notes.log_writes(os.path.join(EXAMPLES, tune + ".psg"))
    t0 = writes[0][0]
    notes = chip_notes.notes_of([(t - t0, c) for t, c in writes], length - t0, frame_seconds)
    return chip_notes.format_notes(f"{name}.vgm", notes, frame_seconds,
                                   f"from examples/{tune}.psg, at {rate} Hz")


def scc_and_fm(interrupts=240):
    """The first interrupts of scc_tune and fm_tune as one log: at each
    interrupt scc_tune's records, then fm_tune's. Its recording writes to both
    the SCC and the OPLL."""
    logs = []
    for tune in ("scc_tune", "fm_tune"):
        data = open(os.path.join(EXAMPLES, tune + ".psg"), "rb").read()
        frames = [bytearray() for _ in range(interrupts)]
        t = i = 0
        body = data[16:]
        while i < len(body) and t < interrupts:
            c = body[i]
            if c == 255 or c == 254:
                t += 1 if c == 255 else body[i + 1]
                i += 1 if c == 255 else 2
            else:
                frames[t] += body[i:i + 2]
                i += 2
        logs.append(frames)
    out = bytearray(b"PSG\x1a" + bytes([16, 60]) + bytes(10))
    frames = [a + b for a, b in zip(*logs)]
    t = 0
    while t < interrupts:
        out += frames[t]
        wait = 1  # 255 for one interrupt, 254 n for more, as the examples write them
        while t + wait < interrupts and not frames[t + wait]:
            wait += 1
        t += wait
        while wait > 0:
            out += bytes([255]) if wait == 1 else bytes([254, min(wait, 255)])
            wait -= 1 if wait == 1 else min(wait, 255)
    return bytes(out)


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def write_all(folder):
    head = "; Written by make_songs.py: the note lists of the {} program.\n\n"
    psg = psg_song()
    assert len({ch.time for ch in psg}) == 1
    write(folder, "psg_song.inc", head.format("PSG") + "".join(ch.inc() for ch in psg))
    write(folder, "psg_envelope.notes", notes_file("psg_envelope.vgm", psg))

    scc = scc_song()
    assert len({ch.time for ch in scc}) == 1
    waves = ["scc_waves:"] + [
        "        db      " + ", ".join(str(s & 0xFF) for s in w[i:i + 16])
        for w in scc_waveforms() for i in (0, 16)]
    write(folder, "scc_song.inc", head.format("SCC") + "\n".join(waves) + "\n"
          + "".join(ch.inc() for ch in scc))
    write(folder, "scc_waves.notes", notes_file("scc_waves.vgm", scc))

    opll = opll_song()
    assert len({ch.time for ch in opll}) == 1
    init = ["opll_init:"] + [f"        db      {r:03X}h, {v:03X}h" for r, v in OPLL_INIT]
    init.append("        db      0FFh")
    write(folder, "opll_song.inc", head.format("OPLL") + "\n".join(init) + "\n"
          + "".join(ch.inc() for ch in opll))
    write(folder, "opll_rhythm.notes", notes_file("opll_rhythm.vgm", opll))
    sn76489 = sn76489_song()
    assert len({ch.time for ch in sn76489}) == 1
    write(folder, "sn76489_song.inc", head.format("SN76489") + "".join(ch.inc() for ch in sn76489))
    write(folder, "sn76489_song.notes", notes_file("sn76489_song.vgm", sn76489))
    events, notes, length = psg_no_frame_song()
    write(folder, "psg_no_frame_song.inc", head.format("PSG without a frame") + "\n".join(events) + "\n")
    write(folder, "psg_no_frame.notes", chip_notes.format_notes(
        "psg_no_frame.vgm", notes, FRAME_SECONDS,
        f"from the program's events; times in 60 Hz video frames, {length:.2f} in all, "
        "following no frame"))
    with open(os.path.join(folder, "scc_and_fm.psg"), "wb") as f:
        f.write(scc_and_fm())
    for name, tune, rate in LOG_RECORDINGS:
        write(folder, name + ".notes", log_notes(name, tune, rate))


if __name__ == "__main__":
    write_all(sys.argv[1])
