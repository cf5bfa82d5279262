#!/usr/bin/python3
"""Converts every example, fuzz seed, fuzz regression and VGM recording with
and without -tracks, under several option sets, and reads both files with
mido. The format 1 file must hold, for every MIDI channel that plays a note
(a note-on of velocity above 0), exactly the channel events of the format 0
file at the same ticks, in the same order, and nothing of the channels that
play none; its channel tracks must come in channel order, one per channel
that plays, named after the chip channel; its first track holds the tempo and the texts of the
format 0 file, and is named after the GD3 title or the input's file name;
every track ends with its end of track at the tick where the format 0 track
ends. Also checks that -tracks changes the status of no conversion.

Run: /usr/bin/python3 tests/tracks_check.py <regtune> <source root> <work folder>
"""

import os
import shutil
import subprocess
import sys

import mido

OPTION_SETS = [[], ["-opll"], ["-scc"], ["-auto"], ["-nopsg", "-opll", "-bendrange"], ["-nowheel", "-ifreq", "60"]]

PSG = ["PSG tone A", "PSG tone B", "PSG tone C", "PSG noise A", "PSG noise B", "PSG noise C"]


def channel_names(chips):
    names = {}
    if "scc" in chips:
        names.update({c: "SCC %d" % c for c in range(5)})
    if "opll" in chips:
        names.update({c: "OPLL %d" % c for c in range(9)})
        names[9] = "OPLL rhythm"
    names.update({10 + i: n for i, n in enumerate(PSG)})
    return names


def absolute(track):
    """(tick, message) of every message of a track."""
    tick = 0
    for message in track:
        tick += message.time
        yield tick, message


def inputs(root, work):
    """The inputs, a fuzz input without the two bytes before it that choose the
    fuzzer's options (written into `work` under its own name)."""
    folders = ["examples", "fuzz/corpus", "fuzz/regressions", "tests/vgm_fixtures"]
    seeds = os.path.join(work, "seeds")
    os.makedirs(seeds, exist_ok=True)
    for folder in folders:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            path = os.path.join(root, folder, name)
            if name.startswith(".") or not os.path.isfile(path):
                continue
            if folder in ("examples", "tests/vgm_fixtures") and not name.endswith((".psg", ".vgm")):
                continue
            if folder.startswith("fuzz/"):
                with open(path, "rb") as f:
                    data = f.read()[2:]
                path = os.path.join(seeds, name)
                with open(path, "wb") as f:
                    f.write(data)
            yield path


def check_pair(plain_path, tracks_path, input_path):
    plain = mido.MidiFile(plain_path)
    split = mido.MidiFile(tracks_path)
    if plain.type != 0 or split.type != 1 or split.ticks_per_beat != 120:
        return "types %d and %d, division %d" % (plain.type, split.type, split.ticks_per_beat)
    events = list(absolute(plain.tracks[0]))
    last_tick = events[-1][0]
    by_channel = {}
    texts = []
    title = None
    for tick, m in events:
        if not m.is_meta:
            by_channel.setdefault(m.channel, []).append((tick, m.bytes()))
        elif m.type == "track_name":
            title = m.name
        elif m.type == "text" and m.text != "":
            texts.append((tick, m.text))
        elif m.type == "set_tempo":
            tempo = m.tempo
    played = {
        c for c, channel_events in by_channel.items() if any(b[0] >> 4 == 9 and b[2] > 0 for _, b in channel_events)
    }
    channels = sorted(played)
    if len(split.tracks) != 1 + len(channels):
        return "%d tracks for %d channels" % (len(split.tracks), len(channels))
    for track in split.tracks:
        ends = [i for i, m in enumerate(track) if m.type == "end_of_track"]
        if ends != [len(track) - 1] or sum(m.time for m in track) != last_tick:
            return "track %r does not end once at tick %d" % (track.name, last_tick)
    first = list(absolute(split.tracks[0]))
    if any(not m.is_meta for _, m in first):
        return "a channel event in the first track"
    wanted_title = title if title is not None else os.path.splitext(os.path.basename(input_path))[0]
    if split.tracks[0].name != wanted_title:
        return "first track named %r, not %r" % (split.tracks[0].name, wanted_title)
    if [m.tempo for _, m in first if m.type == "set_tempo"] != [tempo]:
        return "the tempo is not the format 0 file's"
    if [(t, m.text) for t, m in first if m.type == "text" and m.text != ""] != texts:
        return "the texts differ"
    names = channel_names(chips_of(plain))
    for channel, track in zip(channels, split.tracks[1:]):
        if track.name != names.get(channel):
            return "channel %d named %r, not %r" % (channel, track.name, names.get(channel))
        got = [(t, m.bytes()) for t, m in absolute(track) if not m.is_meta]
        if any(not m.is_meta and m.channel != channel for m in track):
            return "track %r holds another channel's event" % track.name
        if got != by_channel[channel]:
            return "track %r differs from channel %d's events" % (track.name, channel)
    return None


def chips_of(plain):
    """The chips a format 0 file's set-up says were converted."""
    chips = set()
    for m in plain.tracks[0]:
        if m.type == "program_change" and m.time == 0:
            if m.program == 87 and m.channel < 5:
                chips.add("scc")
            if m.program == 90 and m.channel < 9:
                chips.add("opll")
    return chips


def main():
    regtune, root, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []
    checked = 0
    for path in inputs(root, work):
        for options in OPTION_SETS:
            plain_out = os.path.join(work, "plain.mid")
            tracks_out = os.path.join(work, "tracks.mid")
            for out in (plain_out, tracks_out):
                if os.path.exists(out):
                    os.remove(out)
            plain = subprocess.run([regtune, "-q", *options, path, plain_out], capture_output=True, check=False)
            split = subprocess.run(
                [regtune, "-q", "-tracks", *options, path, tracks_out], capture_output=True, check=False
            )
            what = "%s %s" % (" ".join(options), os.path.basename(path))
            if plain.returncode != split.returncode or plain.stdout != split.stdout or plain.stderr != split.stderr:
                failures.append("%s: status %d with -tracks, %d without" % (what, split.returncode, plain.returncode))
                continue
            if not os.path.exists(plain_out):
                if os.path.exists(tracks_out):
                    failures.append("%s: a file with -tracks only" % what)
                continue
            try:
                problem = check_pair(plain_out, tracks_out, path)
            except (OSError, ValueError, EOFError) as error:
                problem = "mido: %s" % error
            checked += 1
            if problem:
                failures.append("%s: %s" % (what, problem))
    for failure in failures:
        print(failure)
    print("%d conversions compared, %d failures" % (checked, len(failures)))
    sys.exit(1 if failures or checked < 300 else 0)


if __name__ == "__main__":
    main()
