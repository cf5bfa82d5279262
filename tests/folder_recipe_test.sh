#!/usr/bin/env bash
# The README's recipe for converting a folder runs as written: every good log
# becomes a MIDI file next to it, each log that failed is named on the error
# stream, and the whole exits with a status that is not 0.
#
#   folder_recipe_test.sh <regtune> <README>
set -euo pipefail
regtune=$1 readme=$2
fail() { echo "FAIL: $*"; exit 1; }

# The section's last command block: the one before it makes the examples' folder.
recipe=$(awk '/^### Converting a folder in parallel/ { on = 1; next } on && /^#/ { exit }
              on && /^    / { if (!inside) block = ""; inside = 1; block = block substr($0, 5) "\n"; next }
              on && NF { inside = 0 }
              END { printf "%s", block }' "$readme")
[ -n "$recipe" ] || fail "no recipe found in $readme"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs/with space"
# A tone on the PSG's channel A, so that the MIDI file has a note.
printf 'PSG\032\020\062\0\0\0\0\0\0\0\0\0\0\0\034\007\076\377\377' > "$work/logs/good.psg"
cp "$work/logs/good.psg" "$work/logs/with space/also good.psg"
printf 'hello there, world\n' > "$work/logs/bad.psg"

status=0
(cd "$work" && PATH="$(dirname "$regtune"):$PATH" sh -c "$recipe") > "$work/out" 2> "$work/err" || status=$?
[ "$status" -ne 0 ] || fail "the recipe exited with 0 although a log failed"
[ -s "$work/logs/good.mid" ] || fail "logs/good.mid was not written"
[ -s "$work/logs/with space/also good.mid" ] || fail "the log in a folder with a space was not converted"
[ ! -e "$work/logs/bad.mid" ] || fail "logs/bad.mid was written"
expected='regtune: cannot read logs/bad.psg: it starts with neither "PSG" (a sound log) nor "Vgm " (a VGM) nor the gzip bytes 1F 8B (a VGZ)
logs/bad.psg: logs/bad.psg is not a PSG sound file'
[ "$(cat "$work/err")" = "$expected" ] || fail "the error stream is not '$expected' but:
$(cat "$work/err")"
[ ! -s "$work/out" ] || fail "the recipe printed on standard output: $(cat "$work/out")"
echo "folder recipe: status $status, the failed log named"
