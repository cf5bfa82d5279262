# Sourced by the recording scripts of tests/chip_pitch and tests/chip_level:
# plays a small Z80 program on openMSX and records it as the chips' writes
# (a VGM file, by vgm_rec) and as sound (a WAV file, by record -audioonly),
# over the same stretch of emulated time (record.tcl).
#
#   start_recording            checks the tools; makes $build, a fresh
#                              home folder for openMSX, and $fixtures
#   record PROGRAM NAME CHIP VGM_CHIPS [openMSX options]
#                              assembles "CHIP equ CHIP" and PROGRAM (from
#                              the calling script's folder, $here) into a
#                              cartridge, plays it on the 60 Hz MSX2+ with
#                              the OPLL built in, and leaves $here/NAME.vgm
#                              and $build/NAME.wav
# Needs Debian's pasmo, openmsx and cbios.

start_recording() {
  for tool in pasmo openmsx; do
    command -v $tool >/dev/null || { echo "record.sh: $tool not found (apt-get install pasmo openmsx cbios)"; exit 2; }
  done
  fixtures=$(cd "$here/../vgm_fixtures" && pwd)
  build=$(mktemp -d)
  trap 'rm -rf "$build"' EXIT
  export HOME=$build/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
  mkdir -p "$HOME"
}

symbol() {  # the address of a label in a pasmo symbol file, as 4 hex digits
  awk -v name="$1" '$1 == name { v = $3; sub(/H$/, "", v); print substr(v, length(v) - 3) }' "$2"
}

record() {
  local program=$1 name=$2 chip=$3 chips=$4
  shift 4
  printf 'CHIP equ %s\n include "%s"\n' "$chip" "$program" >"$build/$name.asm"
  pasmo -I "$here" -I "$fixtures" --bin "$build/$name.asm" "$build/$name.rom" "$build/$name.sym"
  mkdir "$build/$name"
  TONES_DIR=$build/$name TONES_NAME=$name TONES_CHIPS=$chips \
    TONES_START=$(symbol music_start "$build/$name.sym") TONES_END=$(symbol music_end "$build/$name.sym") \
    timeout 600 openmsx -machine C-BIOS_MSX2+_JP -carta "$build/$name.rom" "$@" \
      -script "$(dirname "${BASH_SOURCE[0]}")/record.tcl" >"$build/$name.log" 2>&1 || { cat "$build/$name.log"; exit 1; }
  mv "$build/$name/${name}0001.vgm" "$here/$name.vgm"
  mv "$build/$name/$name.wav" "$build/$name.wav"
  echo "recorded $name.vgm and $name.wav"
}
