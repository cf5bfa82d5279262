#!/usr/bin/python3
"""Lists what a VGM file holds: the header fields, every command with its count,
the waits, and how the writes fall into batches (writes less than 245 samples,
a third of a 60 Hz frame, apart form one batch, as a music routine's writes of
one interrupt do).

    /usr/bin/python3 vgm_facts.py FILE.vgm [...]
"""

import gzip
import statistics
import struct
import sys

# Length of every command that is not a wait, by its first byte.
FIXED = {0x4F: 2, 0x50: 2, 0x66: 1, 0x67: 7, 0x68: 12, 0x90: 5, 0x91: 5, 0x92: 6, 0x93: 11,
         0x94: 2, 0x95: 5}
BATCH_GAP = 245


def command_length(data, i):
    c = data[i]
    if c == 0x67:
        return 7 + (struct.unpack_from("<I", data, i + 3)[0] & 0x7FFFFFFF)
    if c in FIXED:
        return FIXED[c]
    if 0x30 <= c <= 0x3F:
        return 2
    if 0x40 <= c <= 0x5F or 0xA0 <= c <= 0xBF or c == 0x61:
        return 3
    if 0xC0 <= c <= 0xDF:
        return 4
    if 0xE0 <= c <= 0xFF:
        return 5
    if 0x62 <= c <= 0x63 or 0x70 <= c <= 0x8F:
        return 1
    raise ValueError(f"byte {c:#04x} at {i:#x} is not a command")


def read(path):
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data


def header(data):
    u32 = lambda o: struct.unpack_from("<I", data, o)[0] if o + 4 <= len(data) else 0
    version = u32(0x08)
    data_offset = 0x34 + u32(0x34) if version >= 0x150 and u32(0x34) else 0x40
    fields = {
        "eof offset": u32(0x04),
        "file length": len(data),
        "version": f"{version >> 8:x}.{version & 0xFF:02x}",
        "OPLL clock": u32(0x10),
        "GD3 offset": u32(0x14),
        "total samples": u32(0x18),
        "loop offset": u32(0x1C),
        "loop samples": u32(0x20),
        "rate": u32(0x24),
        "data offset": data_offset,
        "PSG clock": u32(0x74) if data_offset > 0x74 else 0,
        "PSG type": data[0x78] if data_offset > 0x78 else 0,
        "PSG flags": data[0x79] if data_offset > 0x79 else 0,
        "SCC clock": u32(0x9C) if data_offset > 0x9C else 0,
    }
    nonzero = [f"{o:#04x}" for o in range(0x40, data_offset, 4) if u32(o) and o not in (0x74, 0x78, 0x9C)]
    fields["other nonzero header words"] = " ".join(nonzero) or "none"
    return fields, data_offset


def commands(data, start):
    """Yields (offset, bytes) of every command to the end command."""
    i = start
    while i < len(data):
        n = command_length(data, i)
        yield i, data[i:i + n]
        if data[i] == 0x66:
            return
        i += n


def wait_of(cmd):
    c = cmd[0]
    if c == 0x61:
        return cmd[1] | cmd[2] << 8
    if c == 0x62:
        return 735
    if c == 0x63:
        return 882
    if 0x70 <= c <= 0x7F:
        return (c & 0x0F) + 1
    if 0x80 <= c <= 0x8F:
        return c & 0x0F
    return 0


def name_of(cmd):
    c = cmd[0]
    if c == 0xA0:
        return "A0 PSG"
    if c == 0x51:
        return "51 OPLL"
    if c == 0xD2:
        return f"D2 SCC port {cmd[1]}"
    if c == 0x61:
        return "61 wait"
    return f"{c:02X}"


def facts(path):
    data = read(path)
    fields, start = header(data)
    counts = {}
    waits = []
    now = 0
    writes = []  # sample time of every chip write
    end_seen = False
    for _, cmd in commands(data, start):
        name = name_of(cmd)
        counts[name] = counts.get(name, 0) + 1
        w = wait_of(cmd)
        if w:
            waits.append(w)
            now += w
        elif cmd[0] == 0x66:
            end_seen = True
        else:
            writes.append(now)
    batches = []  # (start time, writes)
    for t in writes:
        if batches and t - batches[-1][2] < BATCH_GAP:
            batches[-1][1] += 1
            batches[-1][2] = t
        else:
            batches.append([t, 1, t])
    gaps = [b[0] - a[0] for a, b in zip(batches, batches[1:])]
    print(f"== {path}")
    for k, v in fields.items():
        print(f"  {k}: {v}")
    print(f"  samples counted by the waits: {now}; end command: {'yes' if end_seen else 'no'}")
    print("  commands: " + ", ".join(f"{k} x{v}" for k, v in sorted(counts.items())))
    if waits:
        print(f"  waits: {len(waits)}, from {min(waits)} to {max(waits)} samples")
    print(f"  writes: {len(writes)} in {len(batches)} batches; "
          f"writes per batch {min(b[1] for b in batches)}-{max(b[1] for b in batches)}, "
          f"mean {len(writes) / len(batches):.2f}")
    spans = [b[2] - b[0] for b in batches]
    print(f"  samples from the first to the last write of a batch: at most {max(spans)}")
    inner = [b - a for a, b in zip(writes, writes[1:]) if b - a < BATCH_GAP]
    if inner:
        print(f"  samples between two writes of one batch: {min(inner)}-{max(inner)}")
    one = [g for g in gaps if 500 < g < 1100]  # one frame of a 60 or a 50 Hz machine
    if one:
        mean = statistics.mean(one)
        print(f"  gaps of one frame: {len(one)}, mean {mean:.3f} samples "
              f"({44100 / mean:.3f} Hz), from {min(one)} to {max(one)}, "
              f"standard deviation {statistics.pstdev(one):.2f}")
    if one:
        frame = 44100 * 228 * (262 if statistics.mean(one) < 800 else 313) / 3579545
        frames = (batches[-1][0] - batches[0][0]) / frame
        print(f"  first to last batch: {batches[-1][0] - batches[0][0]} samples "
              f"= {frames:.3f} frames of {frame:.2f}; whole file {now / frame:.3f} frames; "
              f"longest gap {max(gaps)}")
    gd3 = fields["GD3 offset"]
    print(f"  GD3 tag: {'none' if not gd3 else data[0x14 + gd3:0x18 + gd3]}")


if __name__ == "__main__":
    for p in sys.argv[1:]:
        facts(p)
