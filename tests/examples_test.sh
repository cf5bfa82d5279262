#!/usr/bin/env bash
# The bundled example logs are what examples/make_examples.py writes, and each
# converts into music on the channels its chips own: PSG tone and noise on
# 10-15, OPLL melodies on 0-8 with its drums on 9, SCC on 0-4. The VGM of
# fm_tune and its VGZ convert to the same file, with the log's notes, and
# their loop plays again under -loops. The piano-roll script draws a
# converted file.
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
for name in psg_tune.psg fm_tune.psg scc_tune.psg fm_tune.vgm fm_tune.vgz; do
    cmp "$source/examples/$name" "$work/$name" ||
        fail "examples/$name is not what make_examples.py writes: run it again"
done

"$regtune" "$work/psg_tune.psg" "$work/psg_tune.mid" >/dev/null || fail "converting psg_tune"
"$regtune" -opll "$work/fm_tune.psg" "$work/fm_tune.mid" >/dev/null || fail "converting fm_tune"
"$regtune" -scc "$work/scc_tune.psg" "$work/scc_tune.mid" >/dev/null || fail "converting scc_tune"
"$regtune" "$work/fm_tune.vgz" "$work/fm_vgz.mid" >/dev/null || fail "converting fm_tune.vgz"
"$regtune" "$work/fm_tune.vgm" "$work/fm_vgm.mid" >/dev/null || fail "converting fm_tune.vgm"
cmp "$work/fm_vgz.mid" "$work/fm_vgm.mid" || fail "fm_tune.vgz and fm_tune.vgm convert differently"
"$regtune" -loops 3 "$work/fm_tune.vgz" "$work/fm_loops.mid" >/dev/null || fail "converting fm_tune.vgz with -loops 3"

# For each file: the channels that must play notes, the drum keys, and the
# shortest length in seconds.
"$python" - "$work" <<'PY'
import sys
import mido

expected = {
    "psg_tune": ({10, 11, 12, 15}, set(), 25),
    "fm_tune": ({0, 1, 2, 3, 4, 5, 9, 10}, {36, 40, 42, 47, 49}, 25),
    "scc_tune": ({0, 1, 2, 3, 4, 13}, set(), 25),
    "fm_vgz": ({0, 1, 2, 3, 4, 5, 9, 10}, {36, 40, 42, 47, 49}, 25),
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

# The VGM plays the log's notes, each at its time; three passes of its loop
# play the tune after its first bar three times, between the markers.
def notes(name):
    midi = mido.MidiFile(f"{sys.argv[1]}/{name}.mid")
    found, t = [], 0
    for msg in midi.tracks[0]:
        t += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            found.append((t, msg.channel, msg.note))
    return midi, found

log, log_notes = notes("fm_tune")
vgz, vgz_notes = notes("fm_vgz")
if vgz_notes != log_notes:
    print("FAIL: fm_tune.vgz does not play the notes of fm_tune.psg")
    failed = True
looped, looped_notes = notes("fm_loops")
markers = [msg.text for msg in looped.tracks[0] if msg.type == "marker"]
looped_part = [n for n in vgz_notes if n[0] >= 4 * 96]
if markers != ["loopStart", "loopEnd"] or len(looped_notes) != len(vgz_notes) + 2 * len(looped_part):
    print(f"FAIL: fm_tune.vgz -loops 3: markers {markers}, {len(looped_notes)} notes")
    failed = True
sys.exit(1 if failed else 0)
PY

# The piano roll of the README draws from a converted file, where matplotlib is there.
if "$python" -c 'import matplotlib' 2>/dev/null; then
    "$python" "$source/docs/piano_roll.py" "$work/fm_tune.mid" "$work/roll.png" "fm_tune" ||
        fail "docs/piano_roll.py"
    [ "$(head -c 8 "$work/roll.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "docs/piano_roll.py wrote no PNG file"
fi
