#!/usr/bin/python3
"""Checks the recordings of this folder against what their programs play.

    /usr/bin/python3 check_recordings.py FOLDER

The note lists and the notes files are what make_songs.py writes. Every
NAME.vgm: its writes fall into batches, one per interrupt (writes closer
than a third of a frame), each at round(time of its first write / frame) from
the first batch, with a frame of 262 x 228 Z80 cycles (735.95 samples) at
60 Hz and 313 x 228 (879.23 samples) for the recordings named *_50hz; the
notes that these writes give (chip_notes.py) are the ones in NAME.notes.

psg_no_frame.vgm follows no frame: there each batch is at its time in frames
and each note within 0.015 frames (11 samples) of the time its events say.

log_*.vgm (the sound-log player) also holds exactly the log's register writes
in the log's order, each batch at the log's interrupt, and ends at the log's
last interrupt. log_scc_and_fm.vgm, which writes both the SCC and the OPLL,
has no notes file: a conversion refuses it unless -scc or -opll chooses.
The timing recordings (timing/*.vgz) hold their logs' writes, each at its
log's interrupt, and their logs are what make_timing_logs.py writes.
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chip_notes  # noqa: E402
import make_songs  # noqa: E402
import vgm_facts  # noqa: E402

FRAME_60 = 44100 * 262 * 228 / 3579545
FRAME_50 = 44100 * 313 * 228 / 3579545
BATCH_GAP = 245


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


def by_interrupt(writes, frame, exact=False):
    """The writes as (interrupt, command bytes); with exact, each batch at its
    time in frames, to a hundredth."""
    out = []
    first = start = last = None
    for t, cmd in writes:
        if last is None or t - last >= BATCH_GAP:
            start = t
            if first is None:
                first = t
        last = t
        out.append((round((start - first) / frame, 2) if exact else round((start - first) / frame), cmd))
    return out


def same_notes(expected, got, tolerance):
    """expected == got, the times of each note within the tolerance (frames)."""
    return len(expected) == len(got) and all(
        e[:2] == g[:2] and e[4] == g[4] and abs(e[2] - g[2]) <= tolerance and abs(e[3] - g[3]) <= tolerance
        for e, g in zip(expected, got))


def check(folder, name):
    frame = FRAME_50 if name.endswith("_50hz") else FRAME_60
    exact = name == "psg_no_frame"  # timed by loops: the batches fall anywhere
    got, total = vgm_writes(os.path.join(folder, name + ".vgm"))
    writes = by_interrupt(got, frame, exact)
    length = round(total / frame, 2) if exact else round(total / frame)
    errors = []
    if name.startswith("log_"):
        tune = name[4:].removesuffix("_50hz").removesuffix("_jitter")
        source = os.path.join(folder, tune + ".psg")  # scc_and_fm.psg, made here
        if not os.path.exists(source):
            source = os.path.join(make_songs.EXAMPLES, tune + ".psg")
        log, interrupts = chip_notes.log_writes(source)
        t0 = log[0][0]
        log = [(t - t0, cmd) for t, cmd in log]
        if [c for _, c in log] != [c for _, c in writes]:
            errors.append("the writes differ from the log's")
        else:
            bad = [k for k, (a, b) in enumerate(zip(log, writes)) if a[0] != b[0]]
            if bad:
                errors.append(f"{len(bad)} writes at another interrupt than in the log, the first: "
                              f"write {bad[0]}, log {log[bad[0]][0]}, recording {writes[bad[0]][0]}")
        if length != interrupts - t0:
            errors.append(f"the recording lasts {total / frame:.2f} interrupts, the log {interrupts - t0}")
    if name == "log_scc_and_fm":
        return errors  # both the SCC and the OPLL: a converter refuses it, no notes
    expected = chip_notes.read_notes(os.path.join(folder, name + ".notes"))
    notes = chip_notes.notes_of(writes, length, frame / 44100)
    if not same_notes(expected, notes, 0.015 if exact else 0):
        for k, (e, g) in enumerate(zip(expected, notes)):
            if e != g:
                errors.append(f"note {k}: expected {e}, the recording gives {g}")
                break
        else:
            errors.append(f"{len(expected)} notes expected, the recording gives {len(notes)}")
    return errors


# The timing recordings: name, log, the interrupt's frame in samples, and
# the share of a frame by which the later of two places can come late.
TIMING = [
    ("two_places_60hz", "two_places", FRAME_60, 0.7),
    ("timer_100hz", "timer_100hz", 44100 / 100, 0.0),
]


def check_timing(folder, name, log_name, frame, late):
    """A timing recording holds its log's writes in the log's order, each
    written at the log's interrupt (floor of its batch's time in frames, its
    later place up to `late` frames on, else rounded), and lasts the log's
    interrupts; its log is what make_timing_logs.py writes."""
    import gzip
    with gzip.open(os.path.join(folder, "timing", name + ".vgz")) as f, \
            tempfile.NamedTemporaryFile(suffix=".vgm") as vgm:
        vgm.write(f.read())
        vgm.flush()
        got, total = vgm_writes(vgm.name)
    log, interrupts = chip_notes.log_writes(os.path.join(folder, "timing", log_name + ".psg"))
    errors = []
    if [c for _, c in log] != [c for _, c in got]:
        return ["the writes differ from the log's"]
    first = got[0][0]
    at = [int((t - first) / frame + (1 - late) / 2) if late else round((t - first) / frame) for t, _ in got]
    bad = [k for k, (a, b) in enumerate(zip(log, at)) if a[0] != b]
    if bad:
        errors.append(f"{len(bad)} writes at another interrupt than in the log, the first: write {bad[0]}")
    if late:
        # Batches (writes closer than a tenth of a frame) at the later place.
        starts = [t for k, (t, _) in enumerate(got) if k == 0 or t - got[k - 1][0] >= frame / 10]
        later = sum(1 for t in starts if ((t - first) / frame + 0.2) % 1 >= 0.5)
        if not len(starts) / 3 <= later <= 2 * len(starts) / 3:
            errors.append(f"{later} of {len(starts)} batches at the later place")
    if round((total - first) / frame) != interrupts:
        errors.append(f"the recording lasts {total / frame:.2f} interrupts, the log {interrupts}")
    return errors


def main():
    folder = sys.argv[1]
    failed = False
    with tempfile.TemporaryDirectory() as fresh:
        subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "make_timing_logs.py"), fresh, fresh], check=True)
        for f in sorted(os.listdir(os.path.join(fresh, "timing"))):
            with open(os.path.join(fresh, "timing", f), "rb") as a, \
                    open(os.path.join(folder, "timing", f), "rb") as b:
                if a.read() != b.read():
                    print(f"timing/{f} is not what make_timing_logs.py writes: run record.sh again")
                    failed = True
    for name, log_name, frame, late in TIMING:
        errors = check_timing(folder, name, log_name, frame, late)
        for e in errors:
            print(f"timing/{name}.vgz: {e}")
        if not errors:
            print(f"timing/{name}.vgz: as expected")
        failed |= bool(errors)
    with tempfile.TemporaryDirectory() as fresh:
        make_songs.write_all(fresh)
        for f in sorted(os.listdir(fresh)):
            with open(os.path.join(fresh, f), "rb") as a, open(os.path.join(folder, f), "rb") as b:
                if a.read() != b.read():
                    print(f"{f} is not what make_songs.py writes: run record.sh again")
                    failed = True
    for f in sorted(os.listdir(folder)):
        if f.endswith(".vgm"):
            errors = check(folder, f[:-4])
            for e in errors:
                print(f"{f}: {e}")
            if not errors:
                print(f"{f}: as expected")
            failed |= bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
