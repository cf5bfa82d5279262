#!/usr/bin/env bash
# Records chip_tones.asm on openMSX once for each chip, as the chips' writes
# (NAME.vgm, by vgm_rec) and as sound (a WAV file, by record -audioonly), then
# measures the fundamental of every note in the sound (measure_pitch.py) into
# measured_pitch.txt. The VGM files and the table are committed; the WAV files
# are not (about 2 MB each). The test (check_pitch.py) uses the committed files
# and never runs this.
#
#   bash tests/chip_pitch/record.sh      (KEEP_WAV=FOLDER keeps the WAV files there)
#
# Needs Debian's pasmo, openmsx and cbios, and numpy for /usr/bin/python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=record_program.sh
source "$here/record_program.sh"
start_recording

record chip_tones.asm psg_tones 1 PSG
record chip_tones.asm scc_tones 2 SCC -extb scc
record chip_tones.asm opll_tones 3 MSX-Music

/usr/bin/python3 "$here/measure_pitch.py" "$build/psg_tones.wav" "$build/scc_tones.wav" "$build/opll_tones.wav" \
  >"$here/measured_pitch.txt"
cat "$here/measured_pitch.txt"
if [[ -n ${KEEP_WAV:-} ]]; then cp "$build"/*.wav "$KEEP_WAV"/; fi
