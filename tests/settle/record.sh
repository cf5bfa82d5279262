#!/usr/bin/env bash
# Records the two-step driver's logs (make_two_step_logs.py) on an emulated
# MSX: the sound-log player of tests/vgm_fixtures plays each log as a music
# routine at 60 Hz, with a varying delay before each interrupt's writes, and
# openMSX's vgm_rec records the chips from the first write to the end:
# log_two_step_psg.vgm, log_two_step_scc.vgm, log_two_step_fm.vgm.
#
#   bash tests/settle/record.sh
#
# Needs Debian's pasmo, openmsx and cbios. The tests use the committed files
# and never run this.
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

/usr/bin/python3 "$here/make_two_step_logs.py" "$here" >/dev/null

symbol() {  # the address of a label in a pasmo symbol file, as 4 hex digits
  awk -v name="$1" '$1 == name { v = $3; sub(/H$/, "", v); print substr(v, length(v) - 3) }' "$2"
}

for kind in psg scc fm; do
  name=log_two_step_$kind
  case $kind in
    psg) chips=PSG extra=() ;;
    scc) chips="PSG SCC" extra=(-extb scc) ;;
    fm) chips="PSG MSX-Music" extra=() ;;
  esac
  cat >"$build/$name.asm" <<ASM
JITTER  equ     1
DELAY   equ     0
REPEAT  equ     0
        include "log_player.asm"
log_file:
        incbin  "two_step_$kind.psg"
log_end:
        ds      8000h - \$, 0FFh
ASM
  pasmo -I "$fixtures" -I "$here" --bin "$build/$name.asm" "$build/$name.rom" "$build/$name.sym"
  mkdir "$build/$name"
  VGM_DIR=$build/$name VGM_NAME=$name VGM_CHIPS=$chips VGM_LIMIT=120 \
    VGM_START=$(symbol music_start "$build/$name.sym") VGM_END=$(symbol music_end "$build/$name.sym") \
    timeout 600 openmsx -machine C-BIOS_MSX2+_JP -carta "$build/$name.rom" "${extra[@]}" \
      -script "$fixtures/record.tcl" >"$build/$name.log" 2>&1 || { cat "$build/$name.log"; exit 1; }
  mv "$build/$name/${name}0001.vgm" "$here/$name.vgm"
  echo "recorded $name.vgm"
done
