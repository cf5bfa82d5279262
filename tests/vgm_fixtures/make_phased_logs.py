#!/usr/bin/python3
"""Writes the sound logs that the two-phase recordings play (phased/logs) and
the list of those recordings (phased/recordings.txt).

    /usr/bin/python3 make_phased_logs.py FOLDER MAKE_LOGS

FOLDER is this folder; MAKE_LOGS the benchmark's log generator, built from
bench/make_logs.cpp. The logs: the benchmark's music of each kind, small
(bench_*), and the musical seeds of the fuzzer's corpus (seed_*), each without
the two bytes that choose the fuzzer's options. Every log loses the timing codes
before its first write, since a recording starts at its first write, and a
record cut short at its end; the bundled examples start with a write and are
played as they are. A seed is played over as many times as make some 2000
interrupts.

Each line of recordings.txt: the recording's name, the log (from the top of
the source tree), how many times the player plays it over, the machine's rate
(60 or 50), the delay of the second phase in samples, and 1 where the player
varies the time of its first write (JITTER).
"""

import os
import subprocess
import sys

BENCH = [  # kind, size, the count of its rests
    ("psg", "6K", None), ("psg-player", "12K", None), ("fm", "6K", None),
    ("rest-plain", "1K", "8"), ("rest-clamped", "1K", "8"), ("rest-slow", "1K", "8"),
    ("rest-ended", "1K", "8"),
]
SEEDS = ["opll_melody", "opll_rhythm", "psg_envelope_clamp", "psg_tones", "scc_channels",
         "timing"] + [f"psg_envelope_shape_{n:02d}" for n in range(16)]
DELAYS = [45, 60, 90, 130, 180, 250, 300]


def without_leading_waits(log):
    """The log with its timing codes before the first register write left
    out, and a record cut short at its end (which no conversion reads)."""
    at = 16
    while at < len(log) and (log[at] == 255 or (log[at] == 254 and at + 1 < len(log))):
        at += 1 if log[at] == 255 else 2
    body = log[at:]
    end = 0
    while end < len(body) and (body[end] == 255 or end + 1 < len(body)):
        end += 1 if body[end] == 255 else 2
    return log[:16] + body[:end]


def interrupts(log):
    at, count = 16, 0
    while at < len(log):
        if log[at] == 255:
            count, at = count + 1, at + 1
            continue
        if log[at] == 254:
            count += log[at + 1]
        at += 2
    return count


def main():
    folder, make_logs = sys.argv[1], sys.argv[2]
    logs = os.path.join(folder, "phased", "logs")
    os.makedirs(logs, exist_ok=True)
    lines = []
    delay = iter(DELAYS * 20)
    for kind, size, count in BENCH:
        path = os.path.join(logs, f"bench_{kind.replace('-', '_')}.psg")
        subprocess.run([make_logs, kind, size, path] + ([count] if count else []), check=True)
        with open(path, "rb") as f:
            log = without_leading_waits(f.read())
        with open(path, "wb") as f:
            f.write(log)
        name = os.path.basename(path)[:-4]
        source = f"tests/vgm_fixtures/phased/logs/{name}.psg"
        lines.append(f"{name}_60hz {source} 1 60 {next(delay)} 1")
        lines.append(f"{name}_50hz {source} 1 50 {next(delay)} 0")
    for tune in ["psg_tune", "scc_tune", "fm_tune"]:
        source = f"examples/{tune}.psg"
        lines.append(f"{tune}_60hz {source} 1 60 {next(delay)} 1")
        lines.append(f"{tune}_50hz {source} 1 50 {next(delay)} 0")
    corpus = os.path.join(folder, "..", "..", "fuzz", "corpus")
    for n, seed in enumerate(SEEDS):
        with open(os.path.join(corpus, seed), "rb") as f:
            log = without_leading_waits(f.read()[2:])  # after the two bytes of the fuzzer's options
        name = f"seed_{seed}"
        with open(os.path.join(logs, name + ".psg"), "wb") as f:
            f.write(log)
        source = f"tests/vgm_fixtures/phased/logs/{name}.psg"
        # Played over as many times as make some 2000 interrupts.
        repeat = max(1, -(-2000 // max(1, interrupts(log))))
        lines.append(f"{name} {source} {repeat} {60 if n % 2 == 0 else 50} {next(delay)} {1 if n % 3 == 0 else 0}")
    # More than 100,000 interrupts: psg_tune 70 times over.
    lines.append(f"long_psg_tune_60hz examples/psg_tune.psg 70 60 60 1")
    with open(os.path.join(folder, "phased", "recordings.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


main()
