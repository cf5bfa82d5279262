#!/usr/bin/python3
"""Writes the fuzzer's VGM seeds into fuzz/corpus: small VGM and VGZ files,
each behind the two bytes that choose the options (see
tests/support/convert_check.h): the three chips with 61, 62/63 and short waits, batches off their frames, other
chips' commands and a data block, a GD3 tag, other clocks, and a byte that is
no command; an SN76489 alone, beside a PSG, with its header's flags and as a
T6W28; and the smaller recordings of tests/vgm_fixtures, made on an
emulated MSX.

Run: /usr/bin/python3 fuzz/make_vgm_seeds.py
"""

import gzip
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def header(version=0x161, rate=60, psg=1789773, scc=0, opll=0, flags=0, sn76489=0, sn76489_kind=(0, 0, 0)):
    h = bytearray(0x100)
    h[0:4] = b"Vgm "
    struct.pack_into("<I", h, 0x08, version)
    struct.pack_into("<I", h, 0x0C, sn76489)
    struct.pack_into("<HBB", h, 0x28, *sn76489_kind)
    struct.pack_into("<I", h, 0x10, opll)
    struct.pack_into("<I", h, 0x24, rate)
    struct.pack_into("<I", h, 0x34, 0x100 - 0x34)
    struct.pack_into("<I", h, 0x74, psg)
    h[0x79] = flags
    struct.pack_into("<I", h, 0x9C, scc)
    return h


def looped(h, data, loop):
    """The header with its loop offset at `loop` bytes into the data."""
    h = bytearray(h)
    struct.pack_into("<I", h, 0x1C, 0x100 + loop - 0x1C)
    return h


def finish(h, data, tag=b""):
    out = h + data
    if tag:
        struct.pack_into("<I", out, 0x14, len(out) - 0x14)
        out += tag
    struct.pack_into("<I", out, 0x04, len(out) - 4)
    return bytes(out)


def gd3(strings):
    body = b"".join(s.encode("utf-16-le") + b"\0\0" for s in strings)
    return b"Gd3 " + struct.pack("<II", 0x100, len(body)) + body


def wait(n):
    return bytes([0x61, n & 0xFF, n >> 8])


def psg_song(frame=735, jitter=()):
    data = bytearray(b"\xa0\x08\x0f\xa0\x09\x10\xa0\x0b\x40\xa0\x0d\x0e\xa0\x07\x38")
    for i, period in enumerate([0x11C, 0xFD, 0xE1, 0xD5, 0xBE, 0xA9, 0x96]):
        data += bytes([0xA0, 0, period & 0xFF, 0xA0, 1, period >> 8, 0xA0, 2, (period * 2) & 0xFF, 0xA0, 3,
                       (period * 2) >> 8])
        data += bytes([0xA0, 6, i * 3])
        extra = jitter[i % len(jitter)] if jitter else 0
        data += wait(frame * 2 + extra) if frame != 735 else b"\x62\x62"
    data += b"\xa0\x07\x3f\x66"
    return data


def scc_song():
    data = bytearray()
    for i in range(32):
        data += bytes([0xD2, 0, i, (i * 8) & 0xFF])
    data += b"\xd2\x02\x00\x0f\xd2\x02\x01\x0c\xd2\x03\x00\x03"
    for period in [0x1AC, 0x17D, 0x153, 0x140]:
        data += bytes([0xD2, 1, 0, period & 0xFF, 0xD2, 1, 1, period >> 8, 0xD2, 1, 2, (period // 2) & 0xFF,
                       0xD2, 1, 3, (period // 2) >> 8])
        data += b"\x63\x63\x7f"
    data += b"\xd2\x03\x00\x00\x66"
    return data


def opll_song():
    data = bytearray(b"\x51\x30\x30\x51\x31\x71\x51\x0e\x20")
    for fnum, block in [(0xAC, 4), (0xC1, 4), (0xD8, 4), (0x122, 4)]:
        data += bytes([0x51, 0x10, fnum & 0xFF, 0x51, 0x20, 0x10 | block << 1 | fnum >> 8])
        data += bytes([0x51, 0x0E, 0x31]) + wait(735) + bytes([0x51, 0x0E, 0x20]) + wait(735)
        data += bytes([0x51, 0x20, block << 1])
    data += b"\x66"
    return data


def sn76489_song():
    """Latch and data bytes of every kind: periods (0 among them), attenuations,
    the noise at each rate, white and periodic, tone 2's rate."""
    data = bytearray(b"\x50\x9f\x50\xbf\x50\xdf\x50\xff")
    for i, period in enumerate([0x1AC, 0x0FE, 0x000, 0x3FF, 0x005]):
        ch = i % 3
        data += bytes([0x50, 0x80 | ch << 5 | (period & 0x0F), 0x50, period >> 4, 0x50, 0x90 | ch << 5 | i * 3])
        data += bytes([0x50, 0xE0 | i % 8, 0x50, 0xF0 | (i * 5) % 16, 0x50, i & 0x0F])
        data += b"\x62" if i % 2 else wait(882)
    data += b"\x50\x9f\x50\xbf\x50\xdf\x50\xff\x66"
    return data


def foreign(data):
    """Other chips' commands, second chips and a data block before the data."""
    return (b"\x52\x28\xf0\x50\x9f\xa0\x88\x0f\xd2\x81\x02\x0f\xa1\x30\x11\x67\x66\x00"
            + struct.pack("<I", 6) + b"\x01\x02\x03\x04\x05\x06\xc0\x12\x34\x56\xe0\x00\x00\x00\x00"
            + b"\x90\x00\x02\x00\x00\x68\x66" + bytes(10) + data)


def main():
    seeds = {
        "vgm_psg_frames": (0x00, finish(header(), psg_song())),
        "vgm_psg_jitter_emulated": (0x00, finish(header(rate=0), psg_song(736, (-70, 40, 75, -20, 3)))),
        "vgm_psg_2mhz_divider": (0x00, finish(header(psg=4000000, flags=0x10, rate=50), psg_song(882))),
        "vgm_scc_other_chips": (0x00, finish(header(scc=1789773 | 0x80000000, rate=50), foreign(scc_song()))),
        "vgm_opll_rhythm": (0x00, finish(header(psg=0, opll=3579545), opll_song())),
        "vgm_three_chips_scc_chosen": (0x02, finish(header(scc=1789773, opll=3579545),
                                                    scc_song()[:-1] + opll_song())),
        "vgm_gd3_tag": (0x00, finish(header(), psg_song(), gd3(["Song", "曲", "Game", "", "MSX", "", "", "作者",
                                                                 "1987", "", ""]))),
        "vgm_bad_command": (0x00, finish(header(), psg_song()[:-1] + b"\x2f\xa0\x00\x01")),
        "vgz_psg_frames": (0x00, gzip.compress(finish(header(), psg_song()), mtime=0)),
        "vgm_version_100": (0x00, finish(header(version=0x100)[:0x40], psg_song())),
        "vgm_sn76489": ((0x00, 0x00), finish(header(psg=0, sn76489=3579545), sn76489_song())),
        "vgm_sn76489_pal_15_bit_zero_1024": ((0x00, 0x00), finish(header(psg=0, sn76489=3546893, sn76489_kind=(3, 15, 9)),
                                                          sn76489_song())),
        "vgm_sn76489_beside_psg": ((0x00, 0x00), finish(header(sn76489=3579545), sn76489_song()[:-1] + psg_song())),
        "vgm_t6w28": ((0x00, 0x00), finish(header(psg=0, sn76489=3579545 | 0xC0000000),
                                   sn76489_song()[:-1] + b"\x30\x9f\x66")),
        "vgm_loop_twice_tracks": ((0x00, 0x05), finish(looped(header(), psg_song(), 3), psg_song())),
        "vgm_loop_inside_command": ((0x00, 0x03), finish(looped(header(), psg_song(), 4), psg_song())),
        "vgz_loop_seven_times": ((0x00, 0x06), gzip.compress(finish(looped(header(), psg_song(), 0), psg_song()), mtime=0)),
        "vgm_opll_auto_chippitch": ((0x00, 0x18), finish(header(psg=0, opll=3579545), opll_song())),
    }
    fixtures = os.path.join(os.path.dirname(CORPUS), os.pardir, "tests", "vgm_fixtures")
    for name, choice in [("log_psg_tune_jitter", 0x00), ("log_fm_tune_jitter", 0x00), ("opll_rhythm", 0x00),
                         ("psg_no_frame", 0x40), ("log_scc_and_fm", 0x02), ("sn76489_song", 0x00)]:
        with open(os.path.join(fixtures, name + ".vgm"), "rb") as f:
            seeds["vgm_fixture_" + name] = (choice, f.read())
    for name, (choice, data) in seeds.items():
        choices = choice if isinstance(choice, tuple) else (choice, 0x00)
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(bytes(choices) + data)


if __name__ == "__main__":
    main()
