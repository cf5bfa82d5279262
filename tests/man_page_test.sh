#!/usr/bin/env bash
# The manual page renders without a warning (through groff and through man),
# fits 80 columns, has the sections a reader looks for, gives lexgrog (and so
# apropos and whatis) its name line, and documents exactly the options that
# the program's --help lists.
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
[ "$statuses" = "0 1 2 3 4 5 6 7 8 9 128+\\fIn\\fP " ] || fail "exit statuses listed: $statuses"

wide=$(groff -man -Tascii -rLL=80n -P -cbou "$page" 2>/dev/null | awk 'length($0) > 80')
[ -z "$wide" ] || fail "lines wider than 80 columns:
$wide"

# The refused command line prints the usage text; --help lists every option,
# as "-name", "-name <value>" or "-a, --b" at the start of its lines, and the
# page documents the same options.
status=0
"$regtune" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "regtune without arguments exited with $status, not 1"
help=$("$regtune" -q --help) || fail "regtune --help exited with $?"
from_help=$(printf '%s\n' "$help" | sed -n 's/^\(-[-a-z]*\(, -[-a-z]*\)*\) .*/\1/p' | tr ',' '\n' | tr -d ' ' | sort -u)
from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep '^\.B[IR]* ' | grep -o '\\-\(\\-\)\{0,1\}[a-z]*' |
    sed 's/\\-/-/g' | sort -u)
[ -n "$from_help" ] || fail "no options in the help text"
[ "$from_help" = "$from_page" ] || fail "options differ (help, page):
$(diff <(echo "$from_help") <(echo "$from_page") || true)"
echo "manual page: clean, 80 columns, options $(echo $from_page)"
