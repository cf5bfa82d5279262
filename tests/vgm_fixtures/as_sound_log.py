#!/usr/bin/python3
"""Turns a recording of this folder back into a sound log, its batches of
writes at the interrupts counted as check_recordings.py counts them, so that
the sound-log converter can convert it:

    /usr/bin/python3 as_sound_log.py NAME.vgm NAME.psg
    regtune [-scc | -opll] -ifreq 60 NAME.psg NAME.mid

For a log_*.vgm the result is the example log itself, up to its header and
the ways of writing its timing codes; the two conversions are the same bytes.
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_recordings  # noqa: E402

SCC_BASE = {0: 0x00, 1: 0x80, 2: 0x8A, 3: 0x8F}  # D2 port -> SCC register of the log


def main():
    source, target = sys.argv[1], sys.argv[2]
    rate = 50 if source.endswith("_50hz.vgm") else 60
    frame = check_recordings.FRAME_50 if rate == 50 else check_recordings.FRAME_60
    writes, total = check_recordings.vgm_writes(source)
    out = bytearray(b"PSG\x1a" + bytes([16, rate]) + bytes(10))
    now = 0

    def wait(n):
        while n > 0:
            if n == 1:
                out.append(255)
                n = 0
            else:
                out.extend((254, min(n, 255)))
                n -= min(n, 255)

    for interrupt, cmd in check_recordings.by_interrupt(writes, frame):
        wait(interrupt - now)
        now = interrupt
        if cmd[0] == 0xA0:
            out.extend((cmd[1], cmd[2]))
        elif cmd[0] == 0x51:
            out.extend((160 + cmd[1], cmd[2]))
        elif cmd[0] == 0xD2:
            out.extend((16 + SCC_BASE[cmd[1]] + cmd[2], cmd[3]))
    wait(round(total / frame) - now)
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
