#!/usr/bin/python3
"""regtune -o FOLDER PACK.zip, on archives written by Python's zipfile and
then damaged where a zip archive can be: each member that is not whole (a
CRC-32 or a size that its data does not match, deflated data cut short, a
local header missing) or that cannot be read (encrypted, compressed by a
method other than stored and deflated) fails with status 7 and its reason,
leaves no MIDI file, and does not stop the others; an archive whose
directory does not hold together is refused as a whole; stored, deflated,
streamed (with data descriptors) and zip64 members convert to the bytes of
their one-file conversions; a member whose MIDI file cannot be created says
why; and an archive of 100,000 members is read in one pass.

Run: /usr/bin/python3 tests/pack_check.py <regtune> <source root> <work folder>
"""

import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what)


def run(regtune, *args, timeout=None):
    return subprocess.run([regtune, *args], capture_output=True, check=False, timeout=timeout)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so that it writes each member's
    CRC-32 and sizes in a data descriptor after its data."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def directory(data):
    """The offset of the central directory, from the end record."""
    end = data.rindex(b"PK\x05\x06")
    return struct.unpack_from("<I", data, end + 16)[0]


def second_record(data):
    """The offsets of the second member's local header and central record."""
    at = directory(data)
    assert data[at : at + 4] == b"PK\x01\x02"
    n, m, k = struct.unpack_from("<HHH", data, at + 28)
    record = at + 46 + n + m + k
    assert data[record : record + 4] == b"PK\x01\x02"
    return struct.unpack_from("<I", data, record + 42)[0], record


def patch(data, offset, fmt, change):
    (value,) = struct.unpack_from(fmt, data, offset)
    struct.pack_into(fmt, data, offset, change(value))


def main():
    regtune, root, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    good_path = os.path.join(root, "examples", "psg_tune.psg")
    good = read(good_path)
    # A VGM with bytes after its end command: the conversion stops at that
    # command, so only the member's CRC-32 shows damage to them.
    vgm_path = os.path.join(root, "tests", "vgm_fixtures", "log_psg_tune.vgm")
    vgm = read(vgm_path) + b"trailing bytes after the end command" * 8

    def one_file(path, options=()):
        out = os.path.join(work, "single.mid")
        result = run(regtune, "-q", *options, path, out)
        check(result.returncode == 0, "%s: the one-file conversion failed" % path)
        return read(out)

    expected_good = one_file(good_path)
    vgm_file = os.path.join(work, "song.vgm")
    write(vgm_file, vgm)
    expected_vgm = one_file(vgm_file)

    def pack_of(method, stream=False, **kw):
        target = Unseekable() if stream else io.BytesIO()
        with zipfile.ZipFile(target, "w", method) as z:
            z.writestr("good.psg", good, compress_type=zipfile.ZIP_DEFLATED)
            info = zipfile.ZipInfo("song.vgm")
            info.compress_type = method
            with z.open(info, "w", **kw) as f:
                f.write(vgm)
        return bytearray(target.data if stream else target.getvalue())

    # Damaged members: what is changed, in the local header and the
    # directory's record alike, and the reason given.
    def in_both(offset_in_local, offset_in_record, fmt, change):
        def damage(data):
            local, record = second_record(data)
            if offset_in_local is not None:
                patch(data, local + offset_in_local, fmt, change)
            patch(data, record + offset_in_record, fmt, change)
        return damage

    def tail_changed(data):
        data[directory(data) - 40] ^= 0xFF  # inside the trailing bytes, just before the directory

    size = len(vgm)
    cases = [
        ("a CRC-32 that its data does not match", zipfile.ZIP_DEFLATED, in_both(14, 16, "<I", lambda v: v ^ 1),
         "its CRC-32 does not match its data"),
        ("bytes after the end command changed", zipfile.ZIP_STORED, tail_changed, "its CRC-32 does not match its data"),
        ("a stated size beyond its data", zipfile.ZIP_DEFLATED, in_both(22, 24, "<I", lambda v: v + 1),
         "its size is not the %d bytes the archive's directory gives" % (size + 1)),
        ("a stated size short of its data", zipfile.ZIP_DEFLATED, in_both(22, 24, "<I", lambda v: v - 1),
         "its size is not the %d bytes the archive's directory gives" % (size - 1)),
        ("deflated data cut short", zipfile.ZIP_DEFLATED, in_both(None, 20, "<I", lambda v: v // 2),
         "its deflated data is cut short"),
        ("no local header where the directory says", zipfile.ZIP_DEFLATED, in_both(None, 42, "<I", lambda v: v + 3),
         "its local header is damaged, or its data lies past the end of the archive"),
        ("encrypted", zipfile.ZIP_DEFLATED, in_both(6, 8, "<H", lambda v: v | 1),
         "it is encrypted, and encrypted members cannot be read"),
        ("compressed with bzip2", zipfile.ZIP_BZIP2, lambda data: None,
         "it is compressed by method 12, and only stored and deflated members can be read"),
    ]
    for number, (what, method, damage, reason) in enumerate(cases):
        data = pack_of(method)
        damage(data)
        pack = os.path.join(work, "damaged%d.zip" % number)
        write(pack, data)
        out = os.path.join(work, "damaged%d" % number)
        result = run(regtune, "-q", "-o", out, pack)
        err = result.stderr.decode().splitlines()
        check(err == ["regtune: %s:song.vgm: cannot be read: %s" % (pack, reason), "regtune: 1 converted, 1 failed"],
              "%s: messages %s" % (what, err))
        check(result.returncode == 7, "%s: status %d, not 7" % (what, result.returncode))
        check(not os.path.exists(os.path.join(out, "song.mid")), "%s: song.mid was kept" % what)
        check(read(os.path.join(out, "good.mid")) == expected_good, "%s: good.mid differs" % what)

    # Whole members of every kind convert as the files themselves do.
    kinds = [
        ("stored", zipfile.ZIP_STORED, False, {}),
        ("deflated", zipfile.ZIP_DEFLATED, False, {}),
        ("streamed, with data descriptors", zipfile.ZIP_DEFLATED, True, {}),
        ("zip64 extra fields", zipfile.ZIP_DEFLATED, False, {"force_zip64": True}),
    ]
    for number, (what, method, stream, kw) in enumerate(kinds):
        data = pack_of(method, stream, **kw)
        pack = os.path.join(work, "whole%d.zip" % number)
        write(pack, data)
        out = os.path.join(work, "whole%d" % number)
        result = run(regtune, "-q", "-o", out, pack)
        check(result.returncode == 0, "%s: status %d: %s" % (what, result.returncode, result.stderr))
        check(result.stderr == b"regtune: 2 converted, 0 failed\n", "%s: messages %s" % (what, result.stderr))
        check(read(os.path.join(out, "good.mid")) == expected_good, "%s: good.mid differs" % what)
        check(read(os.path.join(out, "song.mid")) == expected_vgm, "%s: song.mid differs" % what)

    # A directory that does not hold together: the whole archive is refused.
    whole = bytes(pack_of(zipfile.ZIP_DEFLATED))
    end = whole.rindex(b"PK\x05\x06")

    def in_end(offset, fmt, change):
        def damage(data):
            patch(data, end + offset, fmt, change)
        return damage

    archive_cases = [
        ("more records than the directory holds", in_end(10, "<H", lambda v: v + 1)),
        ("a directory past the end record", in_end(16, "<I", lambda v: v + 100)),
        ("a directory longer than the archive", in_end(12, "<I", lambda v: 0xFFFFFF)),
        ("a record without its signature", lambda data: patch(data, directory(data), "<I", lambda v: 0)),
        ("cut inside the directory", lambda data: data.__delitem__(slice(directory(data) + 10, end))),
    ]
    for number, (what, damage) in enumerate(archive_cases):
        data = bytearray(whole)
        damage(data)
        pack = os.path.join(work, "archive%d.zip" % number)
        write(pack, data)
        result = run(regtune, "-q", "-o", os.path.join(work, "archive%d" % number), pack)
        err = result.stderr.decode().splitlines()
        check(err == ["regtune: %s: a damaged zip archive" % pack, "regtune: 0 converted, 1 failed"],
              "%s: messages %s" % (what, err))
        check(result.returncode == 4, "%s: status %d, not 4" % (what, result.returncode))

    # A MIDI file that cannot be created says why, as for a file given by path.
    pack = os.path.join(work, "whole0.zip")
    out = os.path.join(work, "blocked")
    os.makedirs(os.path.join(out, "song.mid"))
    result = run(regtune, "-q", "-o", out, pack)
    err = result.stderr.decode().splitlines()
    check(err == ["regtune: %s:song.vgm: cannot create %s/song.mid: Is a directory" % (pack, out),
                  "regtune: 1 converted, 1 failed"], "blocked: messages %s" % err)
    check(result.returncode == 3, "blocked: status %d, not 3" % result.returncode)

    # 100,000 members (a zip64 end record, as more than 65,535 need), most
    # of them no sound file: each is listed and peeked at once.
    pack = os.path.join(work, "many.zip")
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_STORED) as z:
        for i in range(100000):
            if i % 1000 == 0:
                z.writestr("tune%03d.psg" % (i // 1000), good)
            else:
                z.writestr("note%06d.txt" % i, b"x")
    out = os.path.join(work, "many")
    try:
        result = run(regtune, "-q", "-o", out, pack, timeout=120)
        err = result.stderr.decode().splitlines()
        check(result.returncode == 0, "many: status %d" % result.returncode)
        check(err[-1] == "regtune: 100 converted, 0 failed", "many: last line %s" % err[-1:])
        check(len(err) == 99901, "many: %d lines" % len(err))
        check(read(os.path.join(out, "tune099.mid")) == expected_good, "many: tune099.mid differs")
    except subprocess.TimeoutExpired:
        check(False, "many: 100,000 members not converted in two minutes")

    print("%d failures" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
