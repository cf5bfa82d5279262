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
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../chip_pitch/record_program.sh
source "$here/../chip_pitch/record_program.sh"
start_recording

record chip_levels.asm psg_levels 1 PSG
record chip_levels.asm scc_levels 2 "PSG SCC" -extb scc
record chip_levels.asm opll_levels 3 "PSG MSX-Music"

if [[ -n ${KEEP_WAV:-} ]]; then cp "$build"/*.wav "$KEEP_WAV"/; fi
/usr/bin/python3 "$here/measure_level.py" "$here" "$build/psg_levels.wav" "$build/scc_levels.wav" \
  "$build/opll_levels.wav" >"$here/measured_level.txt"
cat "$here/measured_level.txt"
