#!/usr/bin/env bash
# The manual page renders without a warning (through groff and through man),
# fits 80 columns, has the sections a reader looks for, gives lexgrog (and so
# apropos and whatis) its name line, and documents every option that the
# program's usage text lists.
#
#   man_page_test.sh <regtune> <manual page>
# Exits with 77 (skipped) where groff is missing.
set -euo pipefail
regtune=$1 page=$2

command -v groff >/dev/null || { echo "groff not found: skipped"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l warns: $warnings"
fi
if command -v lexgrog >/dev/null; then
    name=$(lexgrog "$page") || fail "lexgrog finds no name line: $name"
    [ "$name" = "$page: \"regtune - convert a PSG sound log or a VGM file into a Standard MIDI File\"" ] ||
        fail "lexgrog reads: $name"
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES "SEE ALSO"; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no $section section"
done
for tune in "examples/psg_tune.psg" "-opll examples/fm_tune.psg" "-scc examples/scc_tune.psg"; do
    grep -q "^regtune ${tune//-/\\\\-} " "$page" || fail "no example converting $tune"
done
for see in fluidsynth midicsv; do
    grep -qx "\.BR $see (1),\?" "$page" || fail "$see(1) not in SEE ALSO"
done
# Every exit status has its entry.
statuses=$(sed -n '/^\.SH "\?EXIT STATUS/,/^\.SH /p' "$page" | sed -n '/^\.T[PQ]/{n;p}' | tr '\n' ' ')
[ "$statuses" = "0 1 2 3 4 5 6 7 8 128+\\fIn\\fP " ] || fail "exit statuses listed: $statuses"

wide=$(groff -man -Tascii -rLL=80n -P -cbou "$page" 2>/dev/null | awk 'length($0) > 80')
[ -z "$wide" ] || fail "lines wider than 80 columns:
$wide"

# The usage text lists "-name" or "-name <value>" at the start of its lines.
status=0
usage=$("$regtune") || status=$?
[ "$status" -eq 1 ] || fail "regtune without arguments exited with $status, not 1"
from_usage=$(printf '%s\n' "$usage" | sed -n 's/^-\([a-z]*\) .*/\1/p' | sort)
from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n 's/^\.BI* \\-\([a-z]*\).*/\1/p' | sort -u)
[ -n "$from_usage" ] || fail "no options in the usage text"
missing=$(comm -23 <(echo "$from_usage") <(echo "$from_page"))
[ -z "$missing" ] || fail "options of the usage text missing from the page: $missing"
echo "manual page: clean, 80 columns, options $(echo $from_page)"
