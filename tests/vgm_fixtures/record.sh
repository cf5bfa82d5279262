#!/usr/bin/env bash
# Makes every recording of this folder again: writes the songs' data and their
# expected notes (make_songs.py), assembles each program with pasmo into a 16 KB
# cartridge, plays it on openMSX without a display or a speed limit, records its
# chips with openMSX's vgm_rec from the first write to the end of the music,
# and checks each recording (check_recordings.py).
#
#   bash tests/vgm_fixtures/record.sh
#
# Needs Debian's pasmo, openmsx and cbios. The tests use the committed files
# and never run this.
set -euo pipefail
for tool in pasmo openmsx; do
  command -v $tool >/dev/null || { echo "record.sh: $tool not found (apt-get install pasmo openmsx cbios)"; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples" && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
# openMSX keeps its settings under the home folder: a fresh one for each run.
export HOME=$build/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
mkdir -p "$HOME"

/usr/bin/python3 "$here/make_songs.py" "$here"

symbol() {  # the address of a label in a pasmo symbol file, as 4 hex digits
  awk -v name="$1" '$1 == name { v = $3; sub(/H$/, "", v); print substr(v, length(v) - 3) }' "$2"
}

# record NAME SOURCE CHIPS [openMSX options]: NAME.vgm from the program SOURCE,
# on the 60 Hz MSX2+ with the OPLL built in, or on the machine in $machine.
record() {
  local name=$1 source=$2 chips=$3
  shift 3
  pasmo -I "$here" -I "$examples" --bin "$source" "$build/$name.rom" "$build/$name.sym"
  mkdir "$build/$name"
  VGM_DIR=$build/$name VGM_NAME=$name VGM_CHIPS=$chips VGM_LIMIT=${VGM_LIMIT:-120} \
    VGM_START=$(symbol music_start "$build/$name.sym") VGM_END=$(symbol music_end "$build/$name.sym") \
    timeout 600 openmsx -machine "${machine:-C-BIOS_MSX2+_JP}" -carta "$build/$name.rom" "$@" \
      -script "$here/record.tcl" >"$build/$name.log" 2>&1 || { cat "$build/$name.log"; exit 1; }
  mv "$build/$name/${name}0001.vgm" "$here/$name.vgm"
  echo "recorded $name.vgm"
}

# record_sn76489 NAME SOURCE: NAME.vgm from the program SOURCE, which plays the
# SN76489 of openMSX's extension on I/O port 0x48; vgm_rec records no SN76489,
# so record_sn76489.tcl takes its writes through a watchpoint.
record_sn76489() {
  local name=$1 source=$2
  pasmo -I "$here" --bin "$source" "$build/$name.rom" "$build/$name.sym"
  VGM_FILE=$here/$name.vgm VGM_LIMIT=${VGM_LIMIT:-120} \
    VGM_START=$(symbol music_start "$build/$name.sym") VGM_END=$(symbol music_end "$build/$name.sym") \
    timeout 600 openmsx -machine C-BIOS_MSX2+_JP -carta "$build/$name.rom" -ext SN76489 \
      -script "$here/record_sn76489.tcl" >"$build/$name.log" 2>&1 || { cat "$build/$name.log"; exit 1; }
  echo "recorded $name.vgm"
}

# player TUNE JITTER NAME: the bundled example TUNE.psg on the sound-log player.
player() {
  local tune=$1 jitter=$2 name=$3 chips extra
  case $tune in
    psg_tune) chips=PSG extra=() ;;
    scc_tune) chips="PSG SCC" extra=(-extb scc) ;;
    fm_tune) chips="PSG MSX-Music" extra=() ;;
    scc_and_fm) chips="PSG SCC MSX-Music" extra=(-extb scc) ;;
  esac
  cat >"$build/$name.asm" <<ASM
JITTER  equ     $jitter
DELAY   equ     0
REPEAT  equ     0
PLACES  equ     0
        include "log_player.asm"
log_file:
        incbin  "$tune.psg"
log_end:
        ds      8000h - \$, 0FFh
ASM
  record "$name" "$build/$name.asm" "$chips" "${extra[@]}"
}

# Each example at 60 Hz, played as it is and with a varying delay before each
# interrupt's writes; the two 50 Hz examples also on the 50 Hz MSX2+.
for tune in psg_tune scc_tune fm_tune; do
  player $tune 0 log_$tune
  player $tune 1 log_${tune}_jitter
done
machine=C-BIOS_MSX2+ player psg_tune 1 log_psg_tune_50hz
machine=C-BIOS_MSX2+ player scc_tune 0 log_scc_tune_50hz
# Four seconds of scc_tune and fm_tune at once (scc_and_fm.psg, make_songs.py).
player scc_and_fm 0 log_scc_and_fm

# The programs of this folder.
record psg_envelope "$here/psg_envelope.asm" PSG
record scc_waves "$here/scc_waves.asm" SCC -extb scc
record opll_rhythm "$here/opll_rhythm.asm" MSX-Music
record psg_no_frame "$here/psg_no_frame.asm" PSG
record_sn76489 sn76489_song "$here/sn76489_song.asm"

# The two-phase player (phased/): the logs of phased/logs and the examples,
# as phased/recordings.txt lists them, each kept gzipped.
c++ -O2 -std=c++20 "$here/../../bench/make_logs.cpp" -o "$build/make_logs"
/usr/bin/python3 "$here/make_phased_logs.py" "$here" "$build/make_logs"
root=$(cd "$here/../.." && pwd)
while read -r name log repeat rate delay jitter; do
  # Rounds of 101 Z80 cycles, 1.2443 samples each.
  rounds=$(awk -v d="$delay" 'BEGIN { printf "%d", d / (101 * 44100 / 3579545) + 0.5 }')
  cp "$root/$log" "$build/$name.psg"
  cat >"$build/$name.asm" <<ASM
JITTER  equ     $jitter
DELAY   equ     $rounds
REPEAT  equ     $repeat
PLACES  equ     0
        include "log_player.asm"
log_file:
        incbin  "$build/$name.psg"
log_end:
        ds      8000h - \$, 0FFh
ASM
  if [ "$rate" = 50 ]; then machine=C-BIOS_MSX2+; else machine=C-BIOS_MSX2+_JP; fi
  VGM_LIMIT=4000 machine=$machine record "$name" "$build/$name.asm" "PSG SCC MSX-Music" -extb scc
  gzip -9n <"$here/$name.vgm" >"$here/phased/$name.vgz"
  rm "$here/$name.vgm"
done <"$here/phased/recordings.txt"

# The timing recordings (timing/), each kept gzipped: two_places.psg on the
# player writing each interrupt at one of two places 0.6 frame apart (1195
# rounds of 30 cycles), and timer_100hz.psg on the loop-timed program as a
# routine on a 100 Hz timer (make_timing_logs.py writes both logs and the
# timer's events).
/usr/bin/python3 "$here/make_timing_logs.py" "$here" "$build"
cat >"$build/two_places_60hz.asm" <<ASM
JITTER  equ     0
DELAY   equ     0
REPEAT  equ     0
PLACES  equ     1195
        include "log_player.asm"
log_file:
        incbin  "$here/timing/two_places.psg"
log_end:
        ds      8000h - \$, 0FFh
ASM
cat >"$build/timer_100hz.asm" <<ASM
        include "delay_timed.inc"
        include "$build/timer_song.inc"
        ds      8000h - \$, 0FFh
ASM
for name in two_places_60hz timer_100hz; do
  record "$name" "$build/$name.asm" PSG
  gzip -9n <"$here/$name.vgm" >"$here/timing/$name.vgz"
  rm "$here/$name.vgm"
done

/usr/bin/python3 "$here/check_recordings.py" "$here"
