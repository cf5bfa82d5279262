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


def check_notes(folder, name):
    return ["no note check yet"]


if __name__ == "__main__":
    sys.exit(main())
