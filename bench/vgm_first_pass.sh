#!/usr/bin/env bash
# The cost of a VGM's first pass, in instructions: the same music as a sound
# log, as a VGM and as a VGZ, each converted once under callgrind, which
# counts the instructions the whole process runs (they do not swing with the
# load of the machine as times do). See bench/README.md.
#
#   bench/vgm_first_pass.sh [build-dir] [work-dir]
#
# build-dir  where regtune, make_logs and make_vgm are built, in Release
#            (default: build-bench at the top of the source tree)
# work-dir   where the files are made and converted (default: a new folder
#            in /tmp, removed at the end)
#
# KIND (default psg) and SIZE (default 1M) are the make_logs music and the
# size of its log. OLD names another regtune binary (say a build of the
# previous version) to count the same three conversions with, side by side.
# Prints each count, and the VGM's and the VGZ's over the log's; exits 1
# when the VGM costs more than 1.6 times the log or the VGZ more than 2.2.
# Needs valgrind.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
kind=${KIND:-psg}
size=${SIZE:-1M}
old=${OLD:-}

die() {
    echo "vgm_first_pass: $*" >&2
    exit 1
}
command -v valgrind >/dev/null || die "valgrind is needed"
[[ -z $old || -x $old ]] || die "$old is not a program"

generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DREGTUNE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target regtune make_logs make_vgm -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

if [[ $# -ge 2 ]]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
"$build/bench/make_logs" "$kind" "$size" "$work/music.log"
"$build/bench/make_vgm" "$work/music.log" "$work/music.vgm"
"$build/bench/make_vgm" "$work/music.log" "$work/music.vgz" gz

options=()
[[ $kind == fm ]] && options=(-opll)

# The instructions of one conversion.
instructions() {
    local binary=$1 input=$2
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$binary" "${options[@]}" "$input" "$work/out.mid" 2>&1 |
        awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

status=0
report() {
    local name=$1 binary=$2 log vgm vgz
    log=$(instructions "$binary" "$work/music.log")
    vgm=$(instructions "$binary" "$work/music.vgm")
    vgz=$(instructions "$binary" "$work/music.vgz")
    printf '%-8s log %12s  vgm %12s (%s)  vgz %12s (%s)\n' "$name" "$log" "$vgm" "$(ratio "$vgm" "$log")" \
        "$vgz" "$(ratio "$vgz" "$log")"
    if [[ $name == new ]]; then
        awk -v a="$vgm" -v b="$log" 'BEGIN { exit !(a / b <= 1.6) }' || status=1
        awk -v a="$vgz" -v b="$log" 'BEGIN { exit !(a / b <= 2.2) }' || status=1
    fi
}
echo "$kind music, a $size sound log: instructions of a conversion (over the log's)"
[[ -n $old ]] && report old "$old"
report new "$build/regtune"
if ((status == 0)); then echo "targets: met"; else echo "targets: VGM at most 1.6 times the log, VGZ at most 2.2: not met"; fi
exit "$status"
