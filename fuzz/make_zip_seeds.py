#!/usr/bin/python3
"""Writes the zip fuzzer's seeds into fuzz/zip_corpus: small archives made
by Python's zipfile of each kind the reader meets (stored, deflated, written
as a stream with data descriptors, zip64 extra fields, zip64 end records, an
archive comment that holds an end record's signature, and an empty archive),
each with a sound log, a folder and a VGZ in it.

Run: /usr/bin/python3 fuzz/make_zip_seeds.py
"""

import gzip
import io
import os
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "zip_corpus")


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in: it writes data descriptors."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def make(name, method, stream=False, zip64=False, comment=b""):
    log = open(os.path.join(ROOT, "examples", "psg_tune.psg"), "rb").read()[:600]
    target = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(target, "w", method) as z:
        z.comment = comment
        info = zipfile.ZipInfo("a.psg")
        info.compress_type = method
        with z.open(info, "w", force_zip64=zip64) as f:
            f.write(log)
        z.writestr(zipfile.ZipInfo("folder/"), b"")
        info = zipfile.ZipInfo("folder/b.vgz")
        info.compress_type = method
        z.writestr(info, gzip.compress(b"Vgm " + bytes(60), mtime=0))
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(target.data if stream else target.getvalue())


def main():
    os.makedirs(OUT, exist_ok=True)
    make("stored.zip", zipfile.ZIP_STORED)
    make("deflated.zip", zipfile.ZIP_DEFLATED)
    make("streamed.zip", zipfile.ZIP_DEFLATED, stream=True)
    make("zip64_extra.zip", zipfile.ZIP_DEFLATED, zip64=True)
    make("comment.zip", zipfile.ZIP_DEFLATED, comment=b"a comment PK\x05\x06 in it")
    # zip64 end records, which zipfile writes past this many files.
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT = 1
    make("zip64_end.zip", zipfile.ZIP_DEFLATED)
    zipfile.ZIP_FILECOUNT_LIMIT = limit
    with open(os.path.join(OUT, "empty.zip"), "wb") as f:
        f.write(b"PK\x05\x06" + bytes(18))


if __name__ == "__main__":
    main()
