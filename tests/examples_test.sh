#!/usr/bin/env bash
# The bundled example logs are what examples/make_examples.py writes, and each
# converts into music on the channels its chips own: PSG tone and noise on
# 10-15, OPLL melodies on 0-8 with its drums on 9, SCC on 0-4. The piano-roll
# script draws a converted file.
#
#   examples_test.sh <regtune> <source dir>
# Exits with 77 (skipped) where /usr/bin/python3 lacks the mido module.
set -euo pipefail
regtune=$1 source=$2
python=/usr/bin/python3

"$python" -c 'import mido' 2>/dev/null || { echo "python3-mido not found: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$python" "$source/examples/make_examples.py" "$work" >/dev/null
for name in psg_tune fm_tune scc_tune; do
    cmp "$source/examples/$name.psg" "$work/$name.psg" ||
        fail "examples/$name.psg is not what make_examples.py writes: run it again"
done

"$regtune" "$work/psg_tune.psg" "$work/psg_tune.mid" >/dev/null || fail "converting psg_tune"
"$regtune" -opll "$work/fm_tune.psg" "$work/fm_tune.mid" >/dev/null || fail "converting fm_tune"
"$regtune" -scc "$work/scc_tune.psg" "$work/scc_tune.mid" >/dev/null || fail "converting scc_tune"

# For each file: the channels that must play notes, the drum keys, and the
# shortest length in seconds.
"$python" - "$work" <<'PY'
import sys
import mido

expected = {
    "psg_tune": ({10, 11, 12, 15}, set(), 25),
    "fm_tune": ({0, 1, 2, 3, 4, 5, 9, 10}, {36, 40, 42, 47, 49}, 25),
    "scc_tune": ({0, 1, 2, 3, 4, 13}, set(), 25),
}
failed = False
for name, (channels, drums, seconds) in expected.items():
    midi = mido.MidiFile(f"{sys.argv[1]}/{name}.mid")
    played = set()
    keys = set()
    for msg in midi.tracks[0]:
        if msg.type == "note_on" and msg.velocity > 0:
            played.add(msg.channel)
            if msg.channel == 9:
                keys.add(msg.note)
    problems = []
    if played != channels:
        problems.append(f"notes on channels {sorted(played)}, not {sorted(channels)}")
    if keys != drums:
        problems.append(f"drum keys {sorted(keys)}, not {sorted(drums)}")
    if midi.length < seconds:
        problems.append(f"{midi.length:.1f} s long, under {seconds} s")
    for p in problems:
        print(f"FAIL: {name}: {p}")
        failed = True
    if not problems:
        print(f"{name}: {midi.length:.1f} s, notes on channels {sorted(played)}")
sys.exit(1 if failed else 0)
PY

# The piano roll of the README draws from a converted file, where matplotlib is there.
if "$python" -c 'import matplotlib' 2>/dev/null; then
    "$python" "$source/docs/piano_roll.py" "$work/fm_tune.mid" "$work/roll.png" "fm_tune" ||
        fail "docs/piano_roll.py"
    [ "$(head -c 8 "$work/roll.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "docs/piano_roll.py wrote no PNG file"
fi
