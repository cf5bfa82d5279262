#!/usr/bin/env bash
# The README's command blocks run as written, top to bottom, in one shell, in
# a fresh copy of the repository's tracked files. A command block is one
# indented by four spaces, or fenced as sh or bash; each runs, except where
# a marker stands on the line before it (blank lines between are allowed):
#
#   <!-- README test: skip, <why> -->       not run here (installs packages,
#                                           takes long, never ends, is output)
#   <!-- README test: needs <package> -->   run where the Debian package is
#                                           installed, else reported skipped
#
# HOME is a folder of the test's own, so that an install into ~/.local stays
# in it. The whole run is bounded by README_TEST_SECONDS (default 900).
#
#   tests/readme_test.sh [source root]      (default: this repository)
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
limit=${README_TEST_SECONDS:-900}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/clone
mkdir -p "$clone" "$work/home"

# The tracked files as they stand, as a fresh clone would have them.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$clone"
else
  cp -a "$root/." "$clone"
  rm -rf "$clone/build"
fi

# The blocks, as one script; each says where it stands in the README.
/usr/bin/python3 - "$clone/README.md" > "$work/readme.sh" <<'PY'
import re, shlex, sys

lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
marker = re.compile(r"^<!-- README test: (skip|needs)[ ,]+(.*?) -->$")
blocks = []  # (line number, marker kind, marker text, lines)
pending = None
previous_blank = True
i = 0
while i < len(lines):
    line = lines[i]
    m = marker.match(line.strip())
    if m:
        pending = (m.group(1), m.group(2))
        i += 1
        continue
    fence = re.match(r"^```(\w*)\s*$", line)
    if fence:
        start, body = i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if fence.group(1) in ("sh", "bash"):
            blocks.append((start, pending, body))
        pending = None
        previous_blank = False
        i += 1
        continue
    if line.startswith("    ") and previous_blank:
        start, body = i + 1, []
        while i < len(lines) and (lines[i].startswith("    ") or lines[i] == ""):
            body.append(lines[i][4:])
            i += 1
        while body and body[-1] == "":
            body.pop()
        blocks.append((start, pending, body))
        pending = None
        previous_blank = True
        continue
    if line.strip():
        pending = None
    previous_blank = line.strip() == ""
    i += 1

for start, mark, body in blocks:
    where = "README.md line %d" % start
    if mark and mark[0] == "skip":
        print("echo %s" % shlex.quote("== %s: skipped, %s" % (where, mark[1])))
        continue
    if mark and mark[0] == "needs":
        package = mark[1]
        print("if dpkg -s %s >/dev/null 2>&1; then" % shlex.quote(package))
        print("echo %s" % shlex.quote("== %s" % where))
        print("\n".join(body))
        print("else echo %s; fi" % shlex.quote("== %s: skipped, %s is not installed" % (where, package)))
        continue
    print("echo %s" % shlex.quote("== %s" % where))
    print("\n".join(body))
PY

grep -q '^echo .== README.md line [0-9]*.$' "$work/readme.sh" || { echo "FAIL: no command block to run in the README"; exit 1; }
# What the commands print goes to a log, shown when they fail; the blocks'
# lines are shown either way.
status=0
(cd "$clone" && HOME=$work/home timeout "$limit" bash -euo pipefail "$work/readme.sh") > "$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/log"
  [ "$status" -eq 124 ] && echo "FAIL: the README's commands took longer than $limit seconds"
  echo "FAIL: the README's commands ended with status $status in the block of the last '== README.md line' above"
  exit 1
fi
grep '^== README.md line ' "$work/log"
echo "README: every command block that runs here ran"
