#!/usr/bin/env bash
# Records chip_tones.asm on openMSX once for each chip, as the chips' writes
# (NAME.vgm, by vgm_rec; the SN76489's by ../vgm_fixtures/record_sn76489.tcl)
# and as sound (a WAV file, by record -audioonly), then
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
# vgm_rec records no SN76489: the fixtures' own script takes its writes, and the sound.
printf 'CHIP equ 4\n include "chip_tones.asm"\n' >"$build/sn76489_tones.asm"
pasmo -I "$here" -I "$fixtures" --bin "$build/sn76489_tones.asm" "$build/sn76489_tones.rom" "$build/sn76489_tones.sym"
VGM_FILE=$here/sn76489_tones.vgm VGM_WAV=$build/sn76489_tones.wav VGM_LIMIT=60 \
  VGM_START=$(symbol music_start "$build/sn76489_tones.sym") VGM_END=$(symbol music_end "$build/sn76489_tones.sym") \
  timeout 600 openmsx -machine C-BIOS_MSX2+_JP -carta "$build/sn76489_tones.rom" -ext SN76489 \
    -script "$fixtures/record_sn76489.tcl" >"$build/sn76489_tones.log" 2>&1 || { cat "$build/sn76489_tones.log"; exit 1; }
echo "recorded sn76489_tones.vgm and sn76489_tones.wav"

/usr/bin/python3 "$here/measure_pitch.py" "$build/psg_tones.wav" "$build/scc_tones.wav" "$build/opll_tones.wav" \
  "$build/sn76489_tones.wav" >"$here/measured_pitch.txt"
cat "$here/measured_pitch.txt"
if [[ -n ${KEEP_WAV:-} ]]; then cp "$build"/*.wav "$KEEP_WAV"/; fi
