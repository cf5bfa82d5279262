#!/usr/bin/python3
"""Converts every fuzz seed through the regtune binary into a folder of MIDI
files, for the cross-check with mido: each with the options its first byte
chooses (see tests/support/convert_check.h) and with a few fixed option
sets. A seed whose header is refused must give its status and leave no file; every other
run must exit 0 and write its file. The VGM seeds (named vgm_* and vgz_*)
exit 8 and keep their file when they hold a byte that is no command, and
exit 1 without a file when they write to both the SCC and the OPLL (named
three_chips or scc_and_fm) and no option chooses.

Run: /usr/bin/python3 tests/e2e_convert.py <regtune> <corpus folder> <output folder>
"""

import os
import subprocess
import sys

FREQUENCIES = [0, 2, 9, 50, 60, 255, 1000, 65537]
FIXED_SETS = {
    "default": [],
    "nopsg_scc": ["-nopsg", "-scc"],
    "opll_nowheel": ["-opll", "-nowheel"],
    "opll_60hz": ["-opll", "-ifreq", "60"],
}
PREFIX = "corpus-"


def decode(data):
    """The sound log and the command-line options of its first byte that a fuzz
    input stands for (the options of its second byte have checks of their own
    in the fuzzer)."""
    choice = data[0]
    options = [] if choice & 0x01 == 0 else ["-nopsg"]
    chip = choice >> 1 & 0x03
    options += [] if chip == 0 else ["-scc"] if chip == 1 else ["-opll"]
    options += [] if choice & 0x08 == 0 else ["-nowheel"]
    ifreq = FREQUENCIES[choice >> 4 & 0x07]
    options += ["-ifreq", str(ifreq)] if ifreq else []
    if choice & 0x80 == 0:
        return data[2:], options
    version = data[2] % 18 if len(data) > 2 else 16
    frequency = data[3] if len(data) > 3 else 50
    return b"PSG\x1a" + bytes([version, frequency]) + bytes(10) + data[4:], options


def long_gap():
    """A note held over a rest too long for one delta time (268,464,000 ticks)."""
    return (b"PSG\x1a\x10\x32" + bytes(10) + bytes([0, 0x1C, 7, 0x3E, 8, 15]) + b"\xfe\xff" * 263200
            + bytes([0, 0x40, 255]))


def refusal(log, seed, options):
    """The exit status the header earns, or 0 (8 for a VGM that keeps its file)."""
    if log[:4] == b"Vgm " or log[:2] == b"\x1f\x8b":
        if "bad_command" in seed:
            return 8
        if ("three_chips" in seed or "scc_and_fm" in seed) and "-scc" not in options and "-opll" not in options:
            return 1
        return 0
    if len(log) < 16 or log[:3] != b"PSG":
        return 4
    return 5 if log[4] > 16 else 0


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    regtune, corpus, out = sys.argv[1:]
    inputs = os.path.join(out, os.pardir, "e2e-inputs")
    os.makedirs(out, exist_ok=True)
    os.makedirs(inputs, exist_ok=True)
    for name in os.listdir(out):
        if name.startswith(PREFIX):
            os.remove(os.path.join(out, name))
    faults = []
    seeds = sorted(f for f in os.listdir(corpus) if not f.startswith("."))
    cases = []
    for seed in seeds:
        with open(os.path.join(corpus, seed), "rb") as f:
            data = f.read()
        if data:
            cases.append((seed,) + decode(data))
    cases.append(("long_gap", long_gap(), []))
    for seed, log, own in cases:
        log_path = os.path.join(inputs, seed + ".psg")
        with open(log_path, "wb") as f:
            f.write(log)
        for set_name, options in dict(FIXED_SETS, own=own).items():
            midi_path = os.path.join(out, "%s%s-%s.mid" % (PREFIX, seed, set_name))
            run = subprocess.run([regtune] + options + [log_path, midi_path], capture_output=True, check=False)
            expected = refusal(log, seed, options)
            if run.returncode != expected:
                faults.append("%s %s: exit %d where %d belongs" % (seed, " ".join(options), run.returncode, expected))
            if os.path.exists(midi_path) != (expected in (0, 8)):
                faults.append("%s %s: output file %s" % (seed, " ".join(options),
                                                          "missing" if expected == 0 else "left behind"))
    for fault in faults:
        print(fault)
    return 1 if faults or not seeds else 0


if __name__ == "__main__":
    sys.exit(main())
