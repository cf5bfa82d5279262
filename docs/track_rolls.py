#!/usr/bin/python3
"""Draws the tracks of a format 1 MIDI file as a sequencer lists them: one
lane per track with notes, named by its track-name event, each note a bar
over time in the lane's own range of keys.

    /usr/bin/python3 docs/track_rolls.py song.mid tracks.png [title]

Needs Debian's python3-mido and python3-matplotlib.
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import mido  # noqa: E402

COLOURS = plt.get_cmap("tab10").colors


def tempo_map(midi):
    """(tick, tempo) changes of the file, from its first track."""
    changes = [(0, 500000)]
    tick = 0
    for msg in midi.tracks[0]:
        tick += msg.time
        if msg.type == "set_tempo":
            changes.append((tick, msg.tempo))
    return changes


def seconds_at(tick, changes, division):
    seconds = 0.0
    for i, (start, tempo) in enumerate(changes):
        end = changes[i + 1][0] if i + 1 < len(changes) else tick
        if tick <= start:
            break
        seconds += mido.tick2second(min(tick, end) - start, division, tempo)
    return seconds


def track_notes(track, changes, division):
    tick = 0
    sounding = {}
    notes = []
    for msg in track:
        tick += msg.time
        if msg.type not in ("note_on", "note_off"):
            continue
        if msg.note in sounding:
            start = sounding.pop(msg.note)
            notes.append((msg.note, start, seconds_at(tick, changes, division)))
        if msg.type == "note_on" and msg.velocity > 0:
            sounding[msg.note] = seconds_at(tick, changes, division)
    return notes


def main():
    source, target = sys.argv[1], sys.argv[2]
    midi = mido.MidiFile(source)
    if midi.type != 1:
        sys.exit("%s is not a format 1 file" % source)
    changes = tempo_map(midi)
    lanes = [(t.name, track_notes(t, changes, midi.ticks_per_beat)) for t in midi.tracks[1:]]
    lanes = [(name, notes) for name, notes in lanes if notes]
    title = sys.argv[3] if len(sys.argv) > 3 else "%s: %d tracks" % (source, len(midi.tracks))
    figure, axes = plt.subplots(len(lanes), 1, figsize=(11, 0.9 * len(lanes) + 1.2), sharex=True, squeeze=False)
    for i, (ax, (name, notes)) in enumerate(zip(axes[:, 0], lanes)):
        colour = COLOURS[i % len(COLOURS)]
        for key, start, end in notes:
            ax.barh(key, max(end - start, 0.02), left=start, height=0.9, color=colour)
        low = min(k for k, _, _ in notes)
        high = max(k for k, _, _ in notes)
        ax.set_ylim(low - 2, high + 2)
        ax.set_yticks([])
        ax.set_ylabel(name, rotation=0, ha="right", va="center", fontsize=9)
        ax.grid(axis="x", alpha=0.3)
    axes[-1, 0].set_xlabel("seconds")
    figure.suptitle(title, fontsize=11)
    figure.tight_layout()
    figure.savefig(target, dpi=80)


if __name__ == "__main__":
    main()
