"""-bendrange read back by mido: on every channel that carries bends, the
registered parameter 0 (pitch-bend sensitivity) is set to 24 semitones and 0
cents and then deselected, all at time 0 and before any bend of the channel;
no other channel gets it. Without -bendrange, no channel gets it.

    bendrange_check.py <regtune> <examples folder> <work folder>
"""
import subprocess
import sys

import mido

regtune, examples, work = sys.argv[1:4]
SET = [(101, 0), (100, 0), (6, 24), (38, 0), (101, 127), (100, 127)]
PSG = set(range(10, 16))
CASES = [
    ("psg_tune", ["-bendrange"], PSG),
    ("fm_tune", ["-opll", "-bendrange"], PSG | set(range(0, 9))),
    ("scc_tune", ["-bendrange", "-nopsg", "-scc"], set(range(0, 5))),
    ("psg_tune", ["-bendrange", "-nowheel"], set()),
    ("fm_tune", ["-opll"], set()),
]

failed = False
for name, options, channels in CASES:
    out = f"{work}/{name}{''.join(options)}.mid"
    subprocess.run([regtune, "-q", *options, f"{examples}/{name}.psg", out], check=True)
    controllers = {}  # channel -> the RPN controllers in order, with their times
    bent_before = set()
    bends = 0
    tick = 0
    for msg in mido.MidiFile(out).tracks[0]:
        tick += msg.time
        if msg.type == "control_change" and msg.control in (101, 100, 6, 38):
            controllers.setdefault(msg.channel, []).append((msg.control, msg.value, tick))
        elif msg.type == "pitchwheel":
            bends += 1
            if msg.channel in channels and len(controllers.get(msg.channel, [])) < len(SET):
                bent_before.add(msg.channel)
    problems = []
    for ch in sorted(channels):
        got = controllers.get(ch, [])
        if [(c, v) for c, v, _ in got] != SET:
            problems.append(f"channel {ch}: {[(c, v) for c, v, _ in got]}")
        elif any(t != 0 for _, _, t in got):
            problems.append(f"channel {ch}: the parameter is set after time 0")
    extra = sorted(set(controllers) - channels)
    if extra:
        problems.append(f"the parameter is set on channels {extra} too")
    if bent_before:
        problems.append(f"bends before the range on channels {sorted(bent_before)}")
    if channels and bends == 0:
        problems.append("no bends at all: the check proves nothing")
    for p in problems:
        print(f"FAIL: {name} {' '.join(options)}: {p}")
        failed = True
    if not problems:
        print(f"{name} {' '.join(options)}: range 24 on channels {sorted(channels)}, {bends} bends after it")
sys.exit(1 if failed else 0)
