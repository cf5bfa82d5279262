#!/usr/bin/python3
"""Checks the recordings of this folder against what their programs play.

    /usr/bin/python3 check_recordings.py FOLDER

log_*.vgm (the sound-log player): the recording holds exactly the log's
register writes, in the log's order, and each batch of writes lies at the
log's interrupt, counted from the first batch in frames of 59736 Z80 cycles
(735.95 samples); the recording ends at the log's last interrupt.

The other recordings: the notes that their register writes give, read with the
simple rules in notes_of(), are the ones in NAME.notes.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_songs  # noqa: E402
import vgm_facts  # noqa: E402

FRAME = 44100 * 262 * 228 / 3579545  # samples in one 60 Hz frame of the MSX video chip
BATCH_GAP = 245  # writes closer than a third of a frame belong to one batch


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


def vgm_writes(path):
    """(sample time, command bytes) of every chip write, and the total samples."""
    data = vgm_facts.read(path)
    _, start = vgm_facts.header(data)
    now = 0
    out = []
    for _, cmd in vgm_facts.commands(data, start):
        w = vgm_facts.wait_of(cmd)
        if w:
            now += w
        elif cmd[0] != 0x66:
            out.append((now, bytes(cmd)))
    return out, now


def batch_frames(writes):
    """The frame of each write: batches of writes closer than BATCH_GAP, each
    at round(time of its first write / FRAME) from the first batch."""
    frames = []
    first = start = None
    last = None
    for t, _ in writes:
        if last is None or t - last >= BATCH_GAP:
            start = t
            if first is None:
                first = t
        last = t
        frames.append(round((start - first) / FRAME))
    return frames


def check_log(folder, name, log):
    expected, interrupts = log_writes(log)
    got, total = vgm_writes(os.path.join(folder, name + ".vgm"))
    errors = []
    if [c for _, c in expected] != [c for _, c in got]:
        errors.append("the writes differ from the log's")
    t0 = expected[0][0]
    frames = batch_frames(got)
    bad = [(i, e[0] - t0, f) for i, (e, f) in enumerate(zip(expected, frames)) if e[0] - t0 != f]
    if bad:
        errors.append(f"{len(bad)} writes at another interrupt, the first: write {bad[0][0]}, "
                      f"log {bad[0][1]}, recording {bad[0][2]}")
    if round(total / FRAME) != interrupts - t0:
        errors.append(f"the recording lasts {total / FRAME:.2f} frames, the log {interrupts - t0}")
    return errors


def main():
    folder = sys.argv[1]
    examples = os.path.join(folder, "..", "..", "examples")
    failed = False
    for f in sorted(os.listdir(folder)):
        if not f.endswith(".vgm"):
            continue
        name = f[:-4]
        if name.startswith("log_"):
            tune = name[4:].removesuffix("_jitter")
            errors = check_log(folder, name, os.path.join(examples, tune + ".psg"))
        else:
            errors = check_notes(folder, name)
        for e in errors:
            print(f"{f}: {e}")
        failed |= bool(errors)
        if not errors:
            print(f"{f}: as expected")
    return 1 if failed else 0


def chip_notes(writes):
    """The notes that the register writes give, read batch by batch: a MIDI
    channel sounds while its gate is open, at the note of its pitch; a new
    pitch while it sounds ends the note and starts another."""
    psg = [0] * 16
    scc = [0] * 16
    opll = [0] * 64
    sounding = {}  # (MIDI channel, voice) -> (note, first frame)
    notes = []

    def sound(key, note, frame):
        old = sounding.get(key)
        if old and (note is None or old[0] != note):
            notes.append((key[0], old[0], old[1], frame))
            del sounding[key]
            old = None
        if note is not None and not old:
            sounding[key] = (note, frame)

    frames = batch_frames(writes)
    chips = {cmd[0] for _, cmd in writes}
    for i, (_, cmd) in enumerate(writes):
        if cmd[0] == 0xA0:
            psg[cmd[1]] = cmd[2]
        elif cmd[0] == 0xD2 and cmd[1] > 0:
            scc[{1: 0, 2: 0x0A, 3: 0x0F}[cmd[1]] + cmd[2]] = cmd[3]
        elif cmd[0] == 0x51:
            opll[cmd[1]] = cmd[2]
        if i + 1 < len(writes) and frames[i + 1] == frames[i]:
            continue  # the batch goes on
        frame = frames[i]
        for c in range(3 if 0xA0 in chips else 0):
            period = psg[2 * c] | (psg[2 * c + 1] & 0x0F) << 8
            tone = not psg[7] & 1 << c and period > 9
            sound((10 + c, 0), make_songs.psg_note(period) if tone else None, frame)
            noise = not psg[7] & 8 << c
            sound((13 + c, 0), make_songs.psg_note(8 * (psg[6] & 0x1F) + 16) if noise else None, frame)
        for c in range(5 if 0xD2 in chips else 0):
            period = scc[2 * c] | (scc[2 * c + 1] & 0x0F) << 8
            on = scc[0x0F] & 1 << c and period > 9
            sound((c, 0), make_songs.scc_note(period) if on else None, frame)
        rhythm = opll[0x0E] & 0x20
        for c in range(0 if 0x51 not in chips else 6 if rhythm else 9):
            fnum = opll[0x10 + c] | (opll[0x20 + c] & 1) << 8
            on = opll[0x20 + c] & 0x10 and fnum
            sound((c, 0), make_songs.opll_note((opll[0x20 + c] >> 1) & 7, fnum) if on else None,
                  frame)
        keys = opll[0x0E] & 0x1F if rhythm else 0
        for bit, key in make_songs.DRUM_NOTES.items():
            sound((9, key), key if keys & bit else None, frame)
    return sorted(notes, key=lambda n: (n[2], n[0], n[1]))


def check_notes(folder, name):
    expected = []
    with open(os.path.join(folder, name + ".notes")) as f:
        for line in f:
            if not line.startswith("#"):
                channel, note, start, end = (int(x) for x in line.split()[:4])
                expected.append((channel, note, start, end))
    got, _ = vgm_writes(os.path.join(folder, name + ".vgm"))
    notes = chip_notes(got)
    if notes == expected:
        return []
    for k, (e, g) in enumerate(zip(expected, notes)):
        if e != g:
            return [f"note {k}: expected {e}, the recording gives {g}"]
    return [f"{len(expected)} notes expected, the recording gives {len(notes)}"]


if __name__ == "__main__":
    sys.exit(main())
