#!/usr/bin/python3
"""Reads every .mid file of a folder with mido, a MIDI library written
elsewhere, and compares its reading with ours (the midi_summary tool): type 0,
one track, 120 ticks per quarter note, the tempo, the number of note events
and the total number of ticks. Fails when mido rejects a file, when the two
readings differ, or when the folder holds no MIDI file.

Run: /usr/bin/python3 tests/mido_check.py <midi_summary> <folder>
"""

import json
import os
import subprocess
import sys

import mido


def mido_reading(path):
    midi = mido.MidiFile(path)
    track = midi.tracks[0] if midi.tracks else []
    tempos = [m.tempo for m in track if m.is_meta and m.type == "set_tempo"]
    ends = [i for i, m in enumerate(track) if m.is_meta and m.type == "end_of_track"]
    if ends != [len(track) - 1]:
        raise ValueError("end of track at messages %s of %d" % (ends, len(track)))
    return {
        "type": midi.type,
        "tracks": len(midi.tracks),
        "ticks_per_beat": midi.ticks_per_beat,
        "tempo": tempos[0] if tempos else None,
        "note_events": sum(1 for m in track if m.type in ("note_on", "note_off")),
        "ticks": sum(m.time for m in track),
    }


def our_reading(summary, path):
    run = subprocess.run([summary, path], capture_output=True, text=True, check=False)
    reading = json.loads(run.stdout)
    if run.returncode != 0 or "error" in reading:
        raise ValueError("our parser rejects it: %s" % reading.get("error"))
    return reading


def check(summary, path):
    """The faults found in one file, as text lines."""
    try:
        theirs = mido_reading(path)
    except Exception as e:  # mido raises several kinds for a broken file
        return ["mido rejects it: %s: %s" % (type(e).__name__, e)]
    try:
        ours = our_reading(summary, path)
    except ValueError as e:
        return [str(e)]
    faults = []
    expected = {"type": 0, "tracks": 1, "ticks_per_beat": 120}
    for key, value in expected.items():
        if theirs[key] != value:
            faults.append("mido reads %s %s where %s belongs" % (key, theirs[key], value))
    for key in ours:
        if ours[key] != theirs[key]:
            faults.append("%s: ours %s, mido %s" % (key, ours[key], theirs[key]))
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    summary, folder = sys.argv[1], sys.argv[2]
    files = sorted(f for f in os.listdir(folder) if f.endswith(".mid")) if os.path.isdir(folder) else []
    if not files:
        print("no MIDI files in %s" % folder)
        return 1
    failed = 0
    for name in files:
        faults = check(summary, os.path.join(folder, name))
        for fault in faults:
            print("%s: %s" % (name, fault))
        failed += 1 if faults else 0
    print("%d MIDI files read by mido, %d disagree" % (len(files), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
