"""-settle read back by mido against the same conversion without it, on a
table of inputs: the examples, emulator recordings, and the logs of a driver
that writes each pitch in two steps (tests/settle). For every case:

1. no note of the settled file starts and ends on one tick (channel 9, the
   drums, aside);
2. after every tick, every channel's sounding keys, pitch bend, volume
   (controller 7) and program are those of the plain file, and the music
   ends at the same tick;
3. every note-on of the settled file is a note-on of the plain file at the
   same tick, channel and key, and every note of the plain file that is new
   at the end of its tick (its key sounds then and did not before the tick)
   is struck there;
4. the settled file has no more events than the plain one.

Cases may ask more: that the plain file shows the fault at all (notes that
start and end on one tick), and how many notes the settled file strikes on
each channel, which the driver's own score gives: a held key that a pitch
passes through other notes and comes back to is not struck again, and an
OPLL key turned off and on within one interrupt is. -o with several inputs
must give the files of the one-file conversions.

    settle_check.py <regtune> <source folder> <work folder>
"""
import os
import shutil
import struct
import subprocess
import sys
from collections import Counter

import mido

regtune, root, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
sys.path.insert(0, os.path.join(root, "tests", "settle"))
import make_two_step_logs as driver  # noqa: E402

VOICES = len(driver.VOICES)


def score_notes():
    """The notes the driver's score plays on each voice: every note struck
    anew, as none is tied to a note of its own pitch."""
    return [len(voice) for voice in driver.VOICES]


def looped(vgm, name):
    """A copy of a recording whose loop is all its data, for -loops."""
    data = bytearray(open(vgm, "rb").read())
    data_start = 0x34 + struct.unpack_from("<I", data, 0x34)[0]
    samples = struct.unpack_from("<I", data, 0x18)[0]
    struct.pack_into("<I", data, 0x1C, data_start - 0x1C)
    struct.pack_into("<I", data, 0x20, samples)
    path = os.path.join(work, name)
    open(path, "wb").write(data)
    return path


def repeated(log, times, name):
    """A sound log whose body is played `times` times over: a file whose MIDI
    file fills the writer's buffer many times."""
    data = open(log, "rb").read()
    path = os.path.join(work, name)
    open(path, "wb").write(data[:16] + data[16:] * times)
    return path


def fixture(*parts):
    return os.path.join(root, *parts)


LOGS = os.path.join(work, "logs")
subprocess.run(["/usr/bin/python3", fixture("tests", "settle", "make_two_step_logs.py"), LOGS], check=True,
               stdout=subprocess.DEVNULL)
for name in ("two_step_psg.psg", "two_step_scc.psg", "two_step_fm.psg"):
    if open(os.path.join(LOGS, name), "rb").read() != open(fixture("tests", "settle", name), "rb").read():
        print(f"FAIL: tests/settle/{name} is not what make_two_step_logs.py writes")
        sys.exit(1)

SCORE = score_notes()
PSG_TONES = {10 + v: n for v, n in enumerate(SCORE)}
MELODIC = {v: n for v, n in enumerate(SCORE)}

# (name, input, options, the plain file must have ghost notes, note-ons per
# channel the settled file must strike)
CASES = [
    ("psg_tune", fixture("examples", "psg_tune.psg"), [], False, None),
    ("fm_tune", fixture("examples", "fm_tune.psg"), ["-opll"], False, None),
    ("scc_tune tracks", fixture("examples", "scc_tune.psg"), ["-scc", "-tracks"], False, None),
    ("psg_envelope recording", fixture("tests", "vgm_fixtures", "psg_envelope.vgm"), [], False, None),
    ("opll_rhythm recording", fixture("tests", "vgm_fixtures", "opll_rhythm.vgm"), ["-tracks"], False, None),
    ("scc_waves recording", fixture("tests", "vgm_fixtures", "scc_waves.vgm"), ["-nowheel"], False, None),
    ("psg_no_frame recording", fixture("tests", "vgm_fixtures", "psg_no_frame.vgm"), [], False, None),
    ("fm_tune recording looped", looped(fixture("tests", "vgm_fixtures", "log_fm_tune_jitter.vgm"), "fm_loop.vgm"),
     ["-loops", "3"], False, None),
    ("opll melody, two phases", fixture("tests", "vgm_fixtures", "phased", "seed_opll_melody.vgz"), [], False, None),
    ("envelopes, two phases", fixture("tests", "vgm_fixtures", "phased", "seed_psg_envelope_shape_10.vgz"), [],
     False, None),
    ("two-step PSG", fixture("tests", "settle", "two_step_psg.psg"), [], True, PSG_TONES),
    ("two-step PSG tracks", fixture("tests", "settle", "two_step_psg.psg"), ["-tracks"], True, PSG_TONES),
    ("two-step PSG nowheel", fixture("tests", "settle", "two_step_psg.psg"), ["-nowheel"], True, PSG_TONES),
    ("two-step SCC", fixture("tests", "settle", "two_step_scc.psg"), ["-scc", "-nopsg"], True, MELODIC),
    ("two-step SCC chip pitch", fixture("tests", "settle", "two_step_scc.psg"), ["-scc", "-chippitch"], True,
     MELODIC),
    ("two-step OPLL", fixture("tests", "settle", "two_step_fm.psg"), ["-opll"], True, MELODIC),
    ("two-step OPLL tracks", fixture("tests", "settle", "two_step_fm.psg"), ["-opll", "-tracks", "-nowheel"], True,
     MELODIC),
    ("two-step SCC 40 times over", repeated(fixture("tests", "settle", "two_step_scc.psg"), 40, "scc_40.psg"), ["-scc"],
     True, {c: 40 * n for c, n in MELODIC.items()}),
]
for kind in ("psg", "scc", "fm"):
    recording = fixture("tests", "settle", f"log_two_step_{kind}.vgm")
    if os.path.exists(recording):
        CASES.append((f"two-step {kind} recording", recording, [], True,
                      PSG_TONES if kind == "psg" else MELODIC))


def events(path):
    """(tick, message) of every track merged by time, the order within a
    track kept (a channel's messages are all in one track); the end tick."""
    merged, end = [], 0
    for t, track in enumerate(mido.MidiFile(path).tracks):
        tick = 0
        for i, msg in enumerate(track):
            tick += msg.time
            if msg.type == "end_of_track":
                end = max(end, tick)
            merged.append((tick, t, i, msg))
    merged.sort(key=lambda e: (e[0], e[1], e[2]))
    return [(tick, msg) for tick, _, _, msg in merged], end


def is_on(msg):
    return msg.type == "note_on" and msg.velocity > 0


def is_off(msg):
    return msg.type == "note_off" or (msg.type == "note_on" and msg.velocity == 0)


class State:
    """Every channel's sounding keys, bend, volume and program."""

    def __init__(self):
        self.keys = {c: Counter() for c in range(16)}
        self.rest = {}

    def apply(self, msg):
        if is_on(msg):
            self.keys[msg.channel][msg.note] += 1
        elif is_off(msg):
            if self.keys[msg.channel][msg.note] > 0:
                self.keys[msg.channel][msg.note] -= 1
        elif msg.type == "pitchwheel":
            self.rest[("bend", msg.channel)] = msg.pitch
        elif msg.type == "control_change" and msg.control == 7:
            self.rest[("volume", msg.channel)] = msg.value
        elif msg.type == "program_change":
            self.rest[("program", msg.channel)] = msg.program

    def sounding(self, channel):
        return {k for k, n in self.keys[channel].items() if n > 0}

    def snapshot(self):
        return ({c: frozenset(self.sounding(c)) for c in range(16)}, dict(self.rest))


def by_tick(evs):
    ticks = {}
    for tick, msg in evs:
        ticks.setdefault(tick, []).append(msg)
    return ticks


def check(plain_path, settled_path, ghosts_expected, strikes):
    problems = []
    plain, plain_end = events(plain_path)
    settled, settled_end = events(settled_path)
    if settled_end != plain_end:
        problems.append(f"the music ends at tick {settled_end}, without -settle at {plain_end}")
    if len(settled) > len(plain):
        problems.append(f"{len(settled)} events, without -settle {len(plain)}")

    def ghosts(evs):
        started, found = {}, []
        for tick, msg in evs:
            if msg.type.startswith("note") and msg.channel != 9:
                key = (msg.channel, msg.note)
                if is_on(msg):
                    started[key] = tick
                elif is_off(msg) and started.pop(key, None) == tick:
                    found.append((tick, key))
        return found

    settled_ghosts = ghosts(settled)
    if settled_ghosts:
        problems.append(f"{len(settled_ghosts)} notes start and end on one tick, the first {settled_ghosts[0]}")
    plain_ghosts = ghosts(plain)
    if ghosts_expected and not plain_ghosts:
        problems.append("no note starts and ends on one tick without -settle: the case shows nothing")

    p_ticks, s_ticks = by_tick(plain), by_tick(settled)
    p_state, s_state = State(), State()
    for tick in sorted(set(p_ticks) | set(s_ticks)):
        before = {c: p_state.sounding(c) for c in range(16)}
        plain_ons = Counter((m.channel, m.note) for m in p_ticks.get(tick, []) if is_on(m))
        settled_ons = Counter((m.channel, m.note) for m in s_ticks.get(tick, []) if is_on(m))
        for m in p_ticks.get(tick, []):
            p_state.apply(m)
        for m in s_ticks.get(tick, []):
            s_state.apply(m)
        if p_state.snapshot() != s_state.snapshot():
            problems.append(f"tick {tick}: the channels differ: {s_state.snapshot()} against {p_state.snapshot()}")
            break
        if settled_ons - plain_ons:
            problems.append(f"tick {tick}: note-ons not struck without -settle: {dict(settled_ons - plain_ons)}")
            break
        for c in range(16):
            for key in p_state.sounding(c) - before[c]:
                if settled_ons[(c, key)] == 0:
                    problems.append(f"tick {tick}: the new note {key} on channel {c} is not struck")
        if len(problems) > 5:
            break

    ons = Counter(m.channel for _, m in settled if is_on(m))
    plain_ons = Counter(m.channel for _, m in plain if is_on(m))
    if strikes is not None:
        for channel, count in strikes.items():
            if ons[channel] != count:
                problems.append(f"channel {channel}: {ons[channel]} notes struck, the score has {count}"
                                f" ({plain_ons[channel]} without -settle)")
    return problems, sum(plain_ons.values()), sum(ons.values()), len(plain_ghosts)


failed = False
for name, path, options, ghosts_expected, strikes in CASES:
    stem = os.path.join(work, name.replace(" ", "_").replace(",", ""))
    plain, settled = stem + ".mid", stem + "-settle.mid"
    subprocess.run([regtune, "-q", *options, path, plain], check=True, stderr=subprocess.DEVNULL)
    subprocess.run([regtune, "-q", "-settle", *options, path, settled], check=True, stderr=subprocess.DEVNULL)
    problems, before, after, ghost_count = check(plain, settled, ghosts_expected, strikes)
    for p in problems:
        print(f"FAIL: {name}: {p}")
        failed = True
    if not problems:
        share = 100.0 * (before - after) / before if before else 0.0
        print(f"{name}: {before} notes, {after} with -settle ({share:.1f} % fewer; {ghost_count} on one tick)")

# -o: several files in one run give the one-file conversions' bytes.
folder = os.path.join(work, "folder")
shutil.rmtree(folder, ignore_errors=True)
inputs = [fixture("tests", "settle", f"two_step_{k}.psg") for k in ("psg", "scc", "fm")]
subprocess.run([regtune, "-q", "-settle", "-auto", "-o", folder, *inputs], check=True, stderr=subprocess.DEVNULL)
for path in inputs:
    single = os.path.join(work, "single.mid")
    subprocess.run([regtune, "-q", "-settle", "-auto", path, single], check=True, stderr=subprocess.DEVNULL)
    name = os.path.splitext(os.path.basename(path))[0] + ".mid"
    if open(os.path.join(folder, name), "rb").read() != open(single, "rb").read():
        print(f"FAIL: -o: {name} differs from its one-file conversion")
        failed = True
sys.exit(1 if failed else 0)
