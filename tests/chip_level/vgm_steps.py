"""The steps of a chip_levels.asm recording, from its VGM file: every write
with its time, and the writes made at one moment grouped into a step that
lasts until the next."""
import struct


def vgm_writes(path):
    """(time in seconds, chip, register, value) of every write, and the end."""
    data = open(path, "rb").read()
    p = 0x34 + struct.unpack_from("<I", data, 0x34)[0]
    t, writes = 0, []
    while p < len(data):
        c = data[p]
        if c == 0x66:
            break
        if c == 0x61:
            t += struct.unpack_from("<H", data, p + 1)[0]
            p += 3
        elif c == 0x62:
            t, p = t + 735, p + 1
        elif c == 0x63:
            t, p = t + 882, p + 1
        elif 0x70 <= c <= 0x7F:
            t, p = t + (c & 15) + 1, p + 1
        elif c in (0xA0, 0x51):
            writes.append((t / 44100, "psg" if c == 0xA0 else "opll", data[p + 1], data[p + 2]))
            p += 3
        elif c == 0xD2:  # port, register, value
            writes.append((t / 44100, "scc", data[p + 1] << 8 | data[p + 2], data[p + 3]))
            p += 4
        else:
            raise SystemExit(f"{path}: VGM command {c:#x} at {p:#x}")
    return writes, t / 44100


def steps(writes, end):
    """(start, end, writes) of each step: writes within 5 ms belong together."""
    groups = []
    for w in writes:
        if groups and w[0] - groups[-1][-1][0] < 0.005:
            groups[-1].append(w)
        else:
            groups.append([w])
    return [(g[0][0], groups[i + 1][0][0] if i + 1 < len(groups) else end, g) for i, g in enumerate(groups)]
