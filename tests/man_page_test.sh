#!/usr/bin/env bash
# The manual page renders without a warning, fits 80 columns, and documents
# exactly the options that the program's usage text lists.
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

# The usage text lists "-name" or "-name <value>" at the start of its lines.
status=0
usage=$("$regtune") || status=$?
[ "$status" -eq 1 ] || fail "regtune without arguments exited with $status, not 1"
from_usage=$(printf '%s\n' "$usage" | sed -n 's/^-\([a-z]*\) .*/\1/p' | sort)
from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n 's/^\.BI* \\-\([a-z]*\).*/\1/p' | sort -u)
[ -n "$from_usage" ] || fail "no options in the usage text"
[ "$from_usage" = "$from_page" ] || fail "options differ (usage, page):
$(diff <(echo "$from_usage") <(echo "$from_page") || true)"
echo "manual page: clean, 80 columns, options $(echo $from_page)"
