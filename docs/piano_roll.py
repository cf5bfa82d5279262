#!/usr/bin/python3
"""Draws a piano roll of a MIDI file: every note as a bar over time, one colour
per MIDI channel, and the drum channel in a lane of its own below.

    /usr/bin/python3 docs/piano_roll.py song.mid piano-roll.png [title]

Needs Debian's python3-mido and python3-matplotlib. Channels are named as
sequencers show them, counted from 1, so the drum channel is channel 10.
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import mido  # noqa: E402

DRUM_CHANNEL = 9  # as stored in the file, counted from 0

# General MIDI names of the programs that the converter chooses.
PROGRAM_NAMES = {
    1: "Bright Piano", 6: "Harpsichord", 11: "Vibraphone", 20: "Reed Organ",
    27: "Clean Guitar", 33: "Finger Bass", 34: "Pick Bass", 38: "Synth Bass 1",
    40: "Violin", 50: "Synth Strings 1", 56: "Trumpet", 58: "Tuba", 68: "Oboe",
    71: "Clarinet", 73: "Flute", 80: "Square Lead", 81: "Sawtooth Lead",
    87: "Bass + Lead", 90: "Polysynth Pad",
}
DRUM_NAMES = {36: "bass drum", 40: "snare", 42: "hi-hat", 47: "tom", 49: "cymbal"}
NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
COLOURS = plt.get_cmap("tab20").colors


def read_notes(path):
    """The notes of a one-track file as (channel, key, start s, end s, velocity),
    and the program each channel played its first note with."""
    midi = mido.MidiFile(path)
    tempo = 500000
    seconds = 0.0
    sounding = {}  # (channel, key) -> (start, velocity)
    programs = {}
    first_program = {}
    notes = []
    for msg in mido.merge_tracks(midi.tracks):
        seconds += mido.tick2second(msg.time, midi.ticks_per_beat, tempo)
        if msg.type == "set_tempo":
            tempo = msg.tempo
        elif msg.type == "program_change":
            programs[msg.channel] = msg.program
        elif msg.type in ("note_on", "note_off"):
            key = (msg.channel, msg.note)
            if key in sounding:
                start, velocity = sounding.pop(key)
                notes.append((msg.channel, msg.note, start, seconds, velocity))
            if msg.type == "note_on" and msg.velocity > 0:
                sounding[key] = (seconds, msg.velocity)
                first_program.setdefault(msg.channel, programs.get(msg.channel, 0))
    for (channel, note), (start, velocity) in sounding.items():
        notes.append((channel, note, start, seconds, velocity))
    return notes, first_program, seconds


def note_name(key):
    return f"{NOTE_NAMES[key % 12]}{key // 12 - 1}"


def channel_label(channel, program):
    if channel == DRUM_CHANNEL:
        return "10: drums"
    return f"{channel + 1}: {PROGRAM_NAMES.get(program, f'program {program}')}"


def draw(notes, programs, length, title):
    melodic = [n for n in notes if n[0] != DRUM_CHANNEL]
    drums = [n for n in notes if n[0] == DRUM_CHANNEL]
    lanes = 2 if drums else 1
    fig, axes = plt.subplots(lanes, 1, figsize=(14, 8 if drums else 6.5), sharex=True, squeeze=False,
                             gridspec_kw={"height_ratios": [4, 1] if drums else [1]})
    top = axes[0][0]
    channels = sorted({n[0] for n in notes})
    colour = {ch: COLOURS[(2 * i) % 20 if i < 10 else (2 * i + 1) % 20] for i, ch in enumerate(channels)}

    for ch in channels:
        bars = [(n[2], max(n[3] - n[2], 0.02)) for n in melodic if n[0] == ch]
        keys = [n[1] for n in melodic if n[0] == ch]
        for (start, width), key in zip(bars, keys):
            top.broken_barh([(start, width)], (key - 0.4, 0.8), facecolors=colour[ch],
                            edgecolors="black", linewidth=0.3)
        # The legend, in channel order.
        top.plot([], [], color=colour[ch], linewidth=8, label=channel_label(ch, programs.get(ch, 0)))
    if melodic:
        low = min(n[1] for n in melodic) - 2
        high = max(n[1] for n in melodic) + 2
        top.set_ylim(low, high)
        cs = [k for k in range(low, high + 1) if k % 12 == 0]
        top.set_yticks(cs)
        top.set_yticklabels([note_name(k) for k in cs])
        top.set_yticks(range(low, high + 1), minor=True)
    top.set_ylabel("note")
    top.grid(axis="x", color="0.85")
    top.grid(axis="y", which="major", color="0.75")
    top.set_title(title)

    if drums:
        lane = axes[1][0]
        keys = sorted({n[1] for n in drums})
        row = {k: i for i, k in enumerate(keys)}
        for n in drums:
            lane.broken_barh([(n[2], max(n[3] - n[2], 0.04))], (row[n[1]] - 0.35, 0.7),
                             facecolors=colour[DRUM_CHANNEL], edgecolors="black", linewidth=0.3)
        lane.set_yticks(range(len(keys)))
        lane.set_yticklabels([f"{DRUM_NAMES.get(k, 'key')} {k}" for k in keys])
        lane.set_ylim(-0.6, len(keys) - 0.4)
        lane.set_ylabel("channel 10\n(drums)")
        lane.grid(axis="x", color="0.85")
    bottom = axes[-1][0]
    bottom.set_xlabel("time (s)")
    bottom.set_xlim(0, length)
    top.legend(title="MIDI channel (from 1)", loc="upper left", bbox_to_anchor=(1.01, 1.0), frameon=False)
    fig.tight_layout()
    return fig


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: piano_roll.py <midi file> <png file> [title]")
    notes, programs, length = read_notes(sys.argv[1])
    title = sys.argv[3] if len(sys.argv) > 3 else sys.argv[1]
    fig = draw(notes, programs, length, title)
    fig.savefig(sys.argv[2], dpi=100, metadata={"Software": None})


if __name__ == "__main__":
    main()
