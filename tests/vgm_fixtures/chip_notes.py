#!/usr/bin/python3
"""The notes that register writes give, read from the chips' registers
interrupt by interrupt, the way a listener hears them:

- PSG channel c (A-C) sounds a note on MIDI channel 10 + c while its tone is
  on in the mixer (register 7) and its period is above 9, and the noise mixed
  into it sounds on MIDI channel 13 + c, the noise period N playing as the tone
  period 8 N + 16 would. A channel whose volume follows the hardware envelope
  falls silent when a one-shot shape (0-7, 9, 15) has run its ramp of
  256 x envelope period / 1789773 s since register 13 was last written, and
  sounds again when register 13 is written again.
- SCC channel c sounds on MIDI channel c while its enable bit is set and its
  period is above 9.
- OPLL channel c sounds on MIDI channel c while its key is on (channels 6-8
  only outside rhythm mode); in rhythm mode each drum key sounds its note on
  channel 9: bass drum 36, snare 40, tom 47, top cymbal 49, hi-hat 42.
- SN76489 tone channel c (0-2) sounds on MIDI channel 10 + c while its
  attenuation is below 15 and its period is above 9; its noise on channel 13
  while the noise's attenuation is below 15, its shift rate taken as the
  tone period R at which a tone would shift (16, 32, 64, or tone 2's
  period): white noise plays as the tone period 8 R + 16, periodic noise
  (16 shifts long) as the tone period 16 R.
- A fixed volume of 0 does not end a note. A new pitch while a channel sounds
  ends its note and starts the next.

Pitches: a PSG tone period P sounds at 1789773 / (16 P) Hz, an SCC period P at
3579545 / (32 (P + 1)) Hz, an OPLL F-number F in block B at
F x 2^B x (3579545 / 72) / 2^19 Hz, an SN76489 period N at 3579545 / (32 N)
Hz; the note is round(69 + 12 log2(f / 440)).
"""

import math

PSG_CLOCK = 1789773
OPLL_RATE = 3579545 / 72
DRUM_NOTES = {1: 42, 2: 49, 4: 47, 8: 40, 16: 36}  # key bit of register 0x0E -> note
ONE_SHOT_TO_SILENCE = {0, 1, 2, 3, 4, 5, 6, 7, 9, 15}


def nearest(f):
    return round(69 + 12 * math.log2(f / 440.0))


def psg_note(period):
    return nearest(PSG_CLOCK / (16 * period))


def scc_note(period):
    return nearest(3579545 / (32 * (period + 1)))


def opll_note(block, fnum):
    return nearest(fnum * 2**block * OPLL_RATE / 2**19)


def sn76489_note(period):
    return nearest(3579545 / (32 * period))


def sn76489_noise_period(noise, tone_2):
    rate = tone_2 if noise & 3 == 3 else 16 << (noise & 3)
    return 8 * rate + 16 if noise & 4 else 16 * rate


def log_writes(path):
    """(interrupt, VGM command bytes) of every write of a sound log that
    openMSX's recorder keeps, and the number of interrupts of the log."""
    data = open(path, "rb").read()[16:]
    out = []
    t = 0
    i = 0
    while i < len(data):
        c = data[i]
        if c == 255:
            t += 1
            i += 1
            continue
        if c == 254:
            t += data[i + 1]
            i += 2
            continue
        v = data[i + 1]
        i += 2
        if c < 14:
            out.append((t, bytes([0xA0, c, v])))
        elif c < 16:
            pass  # the PSG's I/O ports: the recorder leaves them out
        elif c < 160:
            r = c - 16
            if r < 0x80:
                cmd = (0, r)
            elif r < 0x8A:
                cmd = (1, r - 0x80)
            elif r < 0x8F:
                cmd = (2, r - 0x8A)
            else:
                cmd = (3, 0)
            out.append((t, bytes([0xD2, cmd[0], cmd[1], v])))
        elif c < 224:
            out.append((t, bytes([0x51, c - 160, v])))
    return out, t


def notes_of(writes, length, frame_seconds):
    """writes: (interrupt, VGM command bytes) in order; length: the interrupt
    at which the music ends. Gives (MIDI channel, note, first interrupt, end,
    what ended it: gate, pitch, envelope or end) sorted by start, channel,
    note; an end that the envelope makes is a fraction of an interrupt."""
    psg, scc, opll = [0] * 16, [0] * 16, [0] * 64
    # SN76489: periods of tones 0-2 and the noise register, attenuations, the latch.
    sn_reg, sn_att, sn_latched = [0] * 4, [15] * 4, [3]
    restart = None  # interrupt of the last write to PSG register 13
    chips = {cmd[0] for _, cmd in writes}
    sounding = {}  # (MIDI channel, voice) -> (note, start)
    notes = []

    def sound(key, note, now, how="gate"):
        old = sounding.get(key)
        if old and old[0] != note:
            notes.append((key[0], old[0], old[1], now, "pitch" if note else how))
            del sounding[key]
            old = None
        if note and not old:
            sounding[key] = (note, now)

    def silent_since(c):
        """When PSG channel c's envelope fell silent, or None."""
        if not psg[8 + c] & 0x10 or restart is None or psg[13] & 0x0F not in ONE_SHOT_TO_SILENCE:
            return None
        period = max(1, psg[11] | psg[12] << 8)
        return restart + 256 * period / PSG_CLOCK / frame_seconds

    def update(now):
        if 0xA0 in chips:
            for c in range(3):
                quiet = silent_since(c)
                quiet = quiet is not None and quiet <= now
                period = psg[2 * c] | (psg[2 * c + 1] & 0x0F) << 8
                tone = not psg[7] & 1 << c and period > 9 and not quiet
                noise = not psg[7] & 8 << c and not quiet
                sound((10 + c, 0), psg_note(period) if tone else None, now)
                sound((13 + c, 0), psg_note(8 * (psg[6] & 0x1F) + 16) if noise else None, now)
        if 0xD2 in chips:
            for c in range(5):
                period = scc[2 * c] | (scc[2 * c + 1] & 0x0F) << 8
                on = scc[0x0F] & 1 << c and period > 9
                sound((c, 0), scc_note(period) if on else None, now)
        if 0x51 in chips:
            rhythm = opll[0x0E] & 0x20
            for c in range(9):
                fnum = opll[0x10 + c] | (opll[0x20 + c] & 1) << 8
                on = opll[0x20 + c] & 0x10 and fnum and not (rhythm and c >= 6)
                sound((c, 0), opll_note(opll[0x20 + c] >> 1 & 7, fnum) if on else None, now)
            keys = opll[0x0E] & 0x1F if rhythm else 0
            for bit, key in DRUM_NOTES.items():
                sound((9, key), key if keys & bit else None, now)
        if 0x50 in chips:
            for c in range(3):
                on = sn_att[c] < 15 and sn_reg[c] > 9
                sound((10 + c, 0), sn76489_note(sn_reg[c]) if on else None, now)
            noise = sn76489_noise_period(sn_reg[3], sn_reg[2])
            on = sn_att[3] < 15 and noise > 9
            sound((13, 0), sn76489_note(noise) if on else None, now)

    def envelope_ends(until):
        """Ends the notes of the PSG channels whose envelope falls silent
        before the interrupt until."""
        for c in range(3 if 0xA0 in chips else 0):
            quiet = silent_since(c)
            if quiet is not None and quiet < until:
                for key in ((10 + c, 0), (13 + c, 0)):
                    old = sounding.pop(key, None)
                    if old and old[1] < quiet:
                        notes.append((key[0], old[0], old[1], round(quiet, 2), "envelope"))
                    elif old:
                        sounding[key] = old

    for i, (now, cmd) in enumerate(writes):
        if i == 0 or writes[i - 1][0] != now:
            envelope_ends(now)
        if cmd[0] == 0xA0 and cmd[1] < 16:
            psg[cmd[1]] = cmd[2]
            if cmd[1] == 13:
                restart = now
        elif cmd[0] == 0xD2 and 1 <= cmd[1] <= 3:
            scc[{1: 0, 2: 0x0A, 3: 0x0F}[cmd[1]] + cmd[2]] = cmd[3]
        elif cmd[0] == 0x51 and cmd[1] < 64:
            opll[cmd[1]] = cmd[2]
        elif cmd[0] == 0x50:
            byte = cmd[1]
            if byte & 0x80:
                sn_latched[0] = byte >> 4 & 7
            c, attenuation = sn_latched[0] >> 1, sn_latched[0] & 1
            if attenuation:
                sn_att[c] = byte & 0x0F
            elif c == 3:
                sn_reg[3] = byte & 7
            elif byte & 0x80:
                sn_reg[c] = sn_reg[c] & 0x3F0 | byte & 0x0F
            else:
                sn_reg[c] = (byte & 0x3F) << 4 | sn_reg[c] & 0x0F
        if i + 1 == len(writes) or writes[i + 1][0] != now:
            update(now)
    envelope_ends(length)
    for key, (note, start) in sounding.items():
        notes.append((key[0], note, start, length, "end"))
    return sorted(notes, key=lambda n: (n[2], n[0], n[1]))


def format_notes(title, notes, frame_seconds, source):
    lines = [f"# {title}: the notes it gives ({source}).",
             "# MIDI channel, MIDI note, first interrupt, interrupt at which the note ends,",
             f"# both in seconds (an interrupt lasts {frame_seconds * 3579545:.0f} / 3579545 s),",
             "# and what ends it: the gate (mixer, enable or key bit), a new pitch, the",
             "# hardware envelope falling silent, or the end of the music."]
    for channel, note, start, end, how in notes:
        lines.append(f"{channel} {note} {start} {end} {start * frame_seconds:.6f} "
                     f"{end * frame_seconds:.6f} {how}")
    return "\n".join(lines) + "\n"


def read_notes(path):
    out = []
    with open(path) as f:
        for line in f:
            if not line.startswith("#"):
                channel, note, start, end, _, _, how = line.split()
                start, end = (float(x) if "." in x else int(x) for x in (start, end))
                out.append((int(channel), int(note), start, end, how))
    return out
