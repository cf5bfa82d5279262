#!/usr/bin/env bash
# The manual page renders without a warning, fits 80 columns, and documents
# exactly the options that the program's --help lists.
#
#   man_page_test.sh <regtune> <manual page>
# Exits with 77 (skipped) where groff is missing.
set -euo pipefail
regtune=$1 page=$2

command -v groff >/dev/null || { echo "groff not found: skipped"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

wide=$(groff -man -Tascii -rLL=80n -P -cbou "$page" 2>/dev/null | awk 'length($0) > 80')
[ -z "$wide" ] || fail "lines wider than 80 columns:
$wide"

# The refused command line prints the usage text; --help lists every option,
# as "-name", "-name <value>" or "-a, --b" at the start of its lines.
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
