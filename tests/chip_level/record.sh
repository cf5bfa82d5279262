#!/usr/bin/env bash
# Records chip_levels.asm on openMSX once for each chip, as the chips' writes
# (NAME.vgm, by vgm_rec) and as sound (a WAV file, by record -audioonly), then
# measures the loudness of every step in the sound (measure_level.py) into
# measured_level.txt. The VGM files and the table are committed; the WAV files
# are not. The test (check_level.py) uses the committed files and never runs
# this.
#
#   bash tests/chip_level/record.sh      (KEEP_WAV=FOLDER keeps the WAV files there)
#
# Needs Debian's pasmo, openmsx and cbios, and numpy for /usr/bin/python3.
set -euo pipefail
for tool in pasmo openmsx; do
  command -v $tool >/dev/null || { echo "record.sh: $tool not found (apt-get install pasmo openmsx cbios)"; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$(cd "$here/../vgm_fixtures" && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
export HOME=$build/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
mkdir -p "$HOME"

symbol() {  # the address of a label in a pasmo symbol file, as 4 hex digits
  awk -v name="$1" '$1 == name { v = $3; sub(/H$/, "", v); print substr(v, length(v) - 3) }' "$2"
}

# record NAME CHIP VGM_CHIPS [openMSX options]
record() {
  local name=$1 chip=$2 chips=$3
  shift 3
  printf 'CHIP equ %s\n include "chip_levels.asm"\n' "$chip" >"$build/$name.asm"
  pasmo -I "$here" -I "$fixtures" --bin "$build/$name.asm" "$build/$name.rom" "$build/$name.sym"
  mkdir "$build/$name"
  TONES_DIR=$build/$name TONES_NAME=$name TONES_CHIPS=$chips \
    TONES_START=$(symbol music_start "$build/$name.sym") TONES_END=$(symbol music_end "$build/$name.sym") \
    timeout 600 openmsx -machine C-BIOS_MSX2+_JP -carta "$build/$name.rom" "$@" \
      -script "$here/../chip_pitch/record.tcl" >"$build/$name.log" 2>&1 || { cat "$build/$name.log"; exit 1; }
  mv "$build/$name/${name}0001.vgm" "$here/$name.vgm"
  mv "$build/$name/$name.wav" "$build/$name.wav"
  echo "recorded $name.vgm and $name.wav"
}

record psg_levels 1 PSG
record scc_levels 2 "PSG SCC" -extb scc
record opll_levels 3 "PSG MSX-Music"

if [[ -n ${KEEP_WAV:-} ]]; then cp "$build"/*.wav "$KEEP_WAV"/; fi
/usr/bin/python3 "$here/measure_level.py" "$here" "$build/psg_levels.wav" "$build/scc_levels.wav" \
  "$build/opll_levels.wav" >"$here/measured_level.txt"
cat "$here/measured_level.txt"
