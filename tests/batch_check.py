#!/usr/bin/python3
"""regtune -o FOLDER FILE...: a folder of the examples and the VGM
recordings, and a zip archive of them, converted in one process with -j 1
and -j 8, each output the very bytes of the one-file conversion; a member
named ../../x.vgz written inside the folder; a member that is no sound file
passed over with a note; a damaged archive and a damaged member; two inputs
of one name; the messages, the summary line and the exit status; the
progress line on a terminal only.

Run: /usr/bin/python3 tests/batch_check.py <regtune> <source root> <work folder>
"""

import gzip
import os
import pty
import shutil
import subprocess
import sys
import zipfile

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what)


def run(regtune, *args, stderr=subprocess.PIPE):
    return subprocess.run([regtune, *args], stdout=subprocess.PIPE, stderr=stderr, check=False)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def one_file(regtune, work, options, path):
    out = os.path.join(work, "single.mid")
    result = run(regtune, "-q", *options, path, out)
    return result.returncode, read(out) if result.returncode in (0, 8) else None


def main():
    regtune, root, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    songs = os.path.join(work, "songs")
    os.makedirs(songs)
    names = []
    for folder, ending in (("examples", ".psg"), ("tests/vgm_fixtures", ".vgm")):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            # (log_scc_and_fm writes both the SCC and the OPLL: refused without -scc or -opll)
            if name.endswith(ending) and name != "log_scc_and_fm.vgm":
                shutil.copy(os.path.join(root, folder, name), songs)
                names.append(name)
    with open(os.path.join(songs, "scc_waves.vgm"), "rb") as f, gzip.open(os.path.join(songs, "waves.vgz"), "wb") as g:
        g.write(f.read())
    names.append("waves.vgz")
    inputs = [os.path.join(songs, n) for n in names]

    for options in ([], ["-opll", "-tracks"]):
        expected = {os.path.splitext(n)[0] + ".mid": one_file(regtune, work, options, p) for n, p in zip(names, inputs)}
        for jobs in ("1", "8"):
            out = os.path.join(work, "out-%s-%s" % (jobs, len(options)), "deeper")
            result = run(regtune, "-q", *options, "-j", jobs, "-o", out, *inputs)
            what = "%s -j %s" % (" ".join(options), jobs)
            check(result.returncode == 0, "%s: status %d" % (what, result.returncode))
            lines = result.stderr.decode().splitlines()
            check(lines[-1] == "regtune: %d converted, 0 failed" % len(names), "%s: last line %r" % (what, lines[-1]))
            check(b"\r" not in result.stderr, "%s: a progress line on a pipe" % what)
            check(sorted(os.listdir(out)) == sorted(expected), "%s: files %s" % (what, sorted(os.listdir(out))))
            for name, (status, data) in expected.items():
                check(read(os.path.join(out, name)) == data, "%s: %s differs from its one-file conversion" % (what, name))

    # A zip of them, with folders, a member that would climb out of the
    # folder and one that is no sound file, given after the folder's files.
    pack = os.path.join(work, "pack.zip")
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_DEFLATED) as z:
        for n, p in zip(names[1:], inputs[1:]):
            z.write(p, "music/" + n)
        z.write(inputs[0], "../../climber.psg")
        z.writestr("music/notes.txt", "no music here")
        z.writestr("music/", "")
    out = os.path.join(work, "from-zip")
    result = run(regtune, "-q", "-o", out, pack)
    err = result.stderr.decode()
    check(result.returncode == 0, "zip: status %d: %s" % (result.returncode, err))
    check("regtune: note: %s:music/notes.txt is no sound file; skipped\n" % pack in err, "zip: no note: " + err)
    check(err.splitlines()[-1] == "regtune: %d converted, 0 failed" % len(names), "zip: last line " + err)
    check(not os.path.exists(os.path.join(work, "..", "climber.mid")), "zip: a member wrote outside the folder")
    check(read(os.path.join(out, "climber.mid")) == one_file(regtune, work, [], inputs[0])[1], "zip: climber.mid")
    for n, p in zip(names[1:], inputs[1:]):
        mid = os.path.splitext(n)[0] + ".mid"
        check(read(os.path.join(out, mid)) == one_file(regtune, work, [], p)[1], "zip: %s differs" % mid)

    # Failures do not stop the others; the status is the first failure's.
    damaged = os.path.join(work, "damaged.zip")
    with open(damaged, "wb") as f:
        f.write(b"PK\x03\x04" + b"\x00" * 60)
    broken_member = os.path.join(work, "broken.zip")
    big = bytes(range(256)) * 4000
    with zipfile.ZipFile(broken_member, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("long.vgm", b"Vgm " + big)
    data = bytearray(read(broken_member))
    middle = len(data) // 2
    data[middle : middle + 16] = b"\xff" * 16
    with open(broken_member, "wb") as f:
        f.write(data)
    other = os.path.join(work, "other")
    os.makedirs(other)
    twin = os.path.join(other, names[0])
    shutil.copy(inputs[1], twin)  # another file of the first one's name
    not_sound = os.path.join(work, "text.psg")
    with open(not_sound, "wb") as f:
        f.write(b"no sound file")
    out = os.path.join(work, "mixed")
    result = run(regtune, "-q", "-o", out, inputs[0], damaged, not_sound, twin, broken_member, "missing.vgz")
    err = result.stderr.decode().splitlines()
    expected_lines = [
        "regtune: note: %s also writes to the OPLL; add -opll to convert it" % inputs[0],
        "regtune: %s: a damaged zip archive" % damaged,
        "regtune: %s: not a PSG sound file: it starts with neither \"PSG\" (a sound log) nor \"Vgm \" (a VGM) "
        "nor the gzip bytes 1F 8B (a VGZ)" % not_sound,
        "regtune: %s: not converted: %s/%s is the output of %s"
        % (twin, out, os.path.splitext(names[0])[0] + ".mid", inputs[0]),
        "regtune: %s:long.vgm: cannot be read: its size is not the 1024004 bytes the archive's directory gives"
        % broken_member,
        "regtune: missing.vgz: cannot be opened: No such file or directory",
        "regtune: 1 converted, 5 failed",
    ]
    check(err == expected_lines, "mixed: messages %s" % err)
    check(result.returncode == 4, "mixed: status %d, not 4" % result.returncode)
    check(
        read(os.path.join(out, os.path.splitext(names[0])[0] + ".mid")) == one_file(regtune, work, [], inputs[0])[1],
        "mixed: the first file of the name was written over",
    )

    # On a terminal, a progress line; none with -q.
    for quiet in (False, True):
        leader, follower = pty.openpty()
        out = os.path.join(work, "terminal-%d" % quiet)
        args = (["-q"] if quiet else []) + ["-o", out, *inputs]
        result = run(regtune, *args, stderr=follower)
        os.close(follower)
        shown = b""
        try:
            while True:
                chunk = os.read(leader, 65536)
                if not chunk:
                    break
                shown += chunk
        except OSError:
            pass
        os.close(leader)
        progress = b"regtune: %d of %d files" % (len(names), len(names))
        check((progress in shown) != quiet, "terminal (quiet %s): %r" % (quiet, shown[-200:]))
        check(shown.rstrip().endswith(b"regtune: %d converted, 0 failed" % len(names)), "terminal: no summary last")

    print("%d failures" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
