#!/usr/bin/env bash
# The conversion benchmark. See bench/README.md.
#
#   bench/run.sh [quick] [build-dir] [work-dir]
#
# quick      the same cases, smaller: an eighth of the music, half the rests,
#            a fifth of the slow envelopes, 64 MiB for the large memory case;
#            about 700 MiB of disk and half a minute instead of 7 GiB and
#            several minutes, with ratios the same within the machine's noise
# build-dir  where regtune and the benchmark programs are built, in Release
#            (default: build-bench at the top of the source tree)
# work-dir   where the sound logs are generated and the outputs written
#            (default: build-dir/bench-work, or build-dir/bench-work-quick);
#            needs about 7 GiB free (quick: 700 MiB)
#
# REPS (default 5) sets how many times each file is converted, and as many
# floor passes are made; the best time of each is reported.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
quick=false
if [[ ${1:-} == quick ]]; then
    quick=true
    shift
fi
build=${1:-$root/build-bench}
reps=${REPS:-5}
if $quick; then
    work=${2:-$build/bench-work-quick}
    needed_kib=$((700 * 1024))
    # The sizes of the files: music, rests, slow envelopes, the large memory case.
    music=32M rests=32M slow=1M large=64M large_name=fm-64m
else
    work=${2:-$build/bench-work}
    needed_kib=$((7 * 1024 * 1024))
    music=256M rests=64M slow=5M large=1G large_name=fm-1g
fi

die() {
    echo "bench: $*" >&2
    exit 1
}

[[ $reps =~ ^[1-9][0-9]*$ ]] || die "REPS must be a positive number"

# ---- build -----------------------------------------------------------------
generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DREGTUNE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target regtune make_logs make_vgm floor measure midi_events -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
regtune=$build/regtune
make_logs=$build/bench/make_logs
make_vgm=$build/bench/make_vgm
floor=$build/bench/floor
measure=$build/bench/measure
midi_events=$build/bench/midi_events

# ---- space -----------------------------------------------------------------
mkdir -p "$work"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
echo "work folder: $work ($((free_kib / 1024)) MiB free, about $((needed_kib / 1024)) MiB needed)"
if ((free_kib < needed_kib)); then
    # Files already generated count as space already taken.
    have_kib=$(du -sk "$work" | awk '{ print $1 }')
    ((free_kib + have_kib >= needed_kib)) || die "not enough free space in $work"
fi

# ---- the files -------------------------------------------------------------
# name      kind          size  count  options  repetitions (0: the -1m/-1g
#                                               memory pair, converted once)
cases=(
    "psg         psg           $music  -    -      $reps"
    "psg-player  psg-player    $music  -    -      $reps"
    "fm          fm            $music  -    -opll  $reps"
    "scc         scc           $music  -    -scc   $reps"
    "plain-255   rest-plain    $rests  255  -      $reps"
    "plain-1     rest-plain    $rests  1    -      $reps"
    "clamped-255 rest-clamped  $rests  255  -      $reps"
    "clamped-1   rest-clamped  $rests  1    -      $reps"
    "slow-255    rest-slow     $slow   255  -      $reps"
    "slow-1      rest-slow     $slow   1    -      $reps"
    "ended-255   rest-ended    $rests  255  -      $reps"
    "ended-1     rest-ended    $rests  1    -      $reps"
    "fm-1m       fm            1M      -    -opll  0"
    "$large_name fm            $large  -    -opll  0"
)

# A file is made again only when it is missing or older than its generator.
generate() {
    local name=$1 kind=$2 size=$3 count=$4 path=$work/$1.log
    if [[ -f $path && $path -nt $make_logs ]]; then return; fi
    echo "generating $name.log"
    if [[ $count == - ]]; then
        "$make_logs" "$kind" "$size" "$path"
    else
        "$make_logs" "$kind" "$size" "$path" "$count"
    fi
}

for line in "${cases[@]}"; do
    # shellcheck disable=SC2086
    generate $line
done

# The same music as VGM and VGZ files: the PSG music, and the memory pair.
# name        log          file          gzip   options  repetitions
vgm_cases=(
    "psg-vgm      psg.log      psg.vgm       -      -      $reps"
    "psg-vgz      psg.log      psg.vgz       gz     -      $reps"
    "fm-1m-vgm    fm-1m.log    fm-1m.vgm     -      -      0"
    "$large_name-vgm $large_name.log $large_name.vgm -  -      0"
)
for line in "${vgm_cases[@]}"; do
    read -r _ log file gz _ _ <<<"$line"
    if [[ -f $work/$file && $work/$file -nt $make_vgm && $work/$file -nt $work/$log ]]; then continue; fi
    echo "generating $file"
    if [[ $gz == gz ]]; then "$make_vgm" "$work/$log" "$work/$file" gz; else "$make_vgm" "$work/$log" "$work/$file"; fi
done

# ---- measuring -------------------------------------------------------------
result=$work/result.txt
output=$work/output.mid

# Runs a command under measure; sets wall and rss.
timed() {
    rm -f "$output"
    "$measure" "$result" "$@" >/dev/null 2>&1 || die "failed: $*"
    read -r wall _ _ rss _ <"$result"
}

file_size() { stat -c %s "$1"; }

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }

declare -A in_bytes out_bytes out_events conv_time conv_rss floor_time floor_rss

measure_case() {
    local name=$1 options=$5 runs=$6 input=$work/${7:-$1.log}
    local args=()
    # Several options are written joined by commas: -opll,-tracks.
    [[ $options == - ]] || IFS=, read -ra args <<<"$options"
    echo "measuring $name"
    in_bytes[$name]=$(file_size "$input")
    local once=$runs
    ((once > 0)) || once=1
    local best_conv="" best_floor="" peak_conv=0 peak_floor=0
    for ((i = 0; i < once; ++i)); do
        timed "$regtune" "${args[@]}" "$input" "$output"
        local size
        size=$(file_size "$output")
        if [[ -z ${out_bytes[$name]:-} ]]; then
            out_bytes[$name]=$size
            out_events[$name]=$("$midi_events" "$output") || die "$name: the output is not a MIDI file"
        elif [[ $size != "${out_bytes[$name]}" ]]; then
            die "$name: the output changed size between runs"
        fi
        best_conv=$(min "${best_conv:-$wall}" "$wall")
        peak_conv=$(max "$peak_conv" "$rss")
        rm -f "$output"
        if ((runs > 0)); then
            timed "$floor" "$input" "$output" "${out_bytes[$name]}"
            best_floor=$(min "${best_floor:-$wall}" "$wall")
            peak_floor=$(max "$peak_floor" "$rss")
            rm -f "$output"
        fi
    done
    conv_time[$name]=$(awk -v t="$best_conv" 'BEGIN { printf "%.3f", t }')
    conv_rss[$name]=$peak_conv
    floor_time[$name]=$(awk -v t="${best_floor:-0}" 'BEGIN { printf "%.3f", t }')
    floor_rss[$name]=$peak_floor
}

for line in "${cases[@]}"; do
    # shellcheck disable=SC2086
    measure_case $line
done
for line in "${vgm_cases[@]}"; do
    read -r name _ file _ options runs <<<"$line"
    measure_case "$name" - - - "$options" "$runs" "$file"
done
# -tracks, a format 1 file: the PSG music, and the 1 GiB FM log, whose tracks
# spill to temporary files beside the output beyond 64 MiB.
# name          log        options         repetitions
tracks_cases=(
    "psg-tracks    psg.log    -tracks         $reps"
    "$large_name-tracks  $large_name.log  -opll,-tracks   0"
)
for line in "${tracks_cases[@]}"; do
    read -r name file options runs <<<"$line"
    measure_case "$name" - - - "$options" "$runs" "$file"
done
# -settle, each interrupt's outcome: the music of each kind, and the large FM
# log once, for its memory.
# name          log        options         repetitions
settle_cases=(
    "psg-settle        psg.log         -settle          $reps"
    "psg-player-settle psg-player.log  -settle          $reps"
    "fm-settle         fm.log          -opll,-settle    $reps"
    "$large_name-settle $large_name.log -opll,-settle    0"
)
for line in "${settle_cases[@]}"; do
    read -r name file options runs <<<"$line"
    measure_case "$name" - - - "$options" "$runs" "$file"
done
rm -f "$result"

# ---- report ----------------------------------------------------------------
mib_per_s() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f", b / 1048576 / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mega_per_s() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n / 1e6 / t }'; }

echo
echo "Conversion (regtune) against the floor (reading, splitting into records, writing as many bytes)."
echo "Times are the best of $reps runs, in seconds; speeds in MiB/s, and the MIDI file's events (meta"
echo "events included) in millions a second; peak resident memory in KiB."
echo
fmt="%-12s %9s %9s | %8s %9s %9s %8s %8s | %8s %9s %9s %8s | %6s\n"
# shellcheck disable=SC2059
printf "$fmt" case "in MiB" "out MiB" "regtune" "in/s" "out/s" "Mev/s" "RSS" "floor" "in/s" "out/s" "RSS" ratio
report_lines=("${cases[@]}")
for line in "${vgm_cases[@]}"; do
    read -r name _ _ _ options runs <<<"$line"
    report_lines+=("$name - - - $options $runs")
done
for line in "${tracks_cases[@]}" "${settle_cases[@]}"; do
    read -r name _ options runs <<<"$line"
    report_lines+=("$name - - - $options $runs")
done
for line in "${report_lines[@]}"; do
    read -r name _ _ _ _ runs <<<"$line"
    in=${in_bytes[$name]} out=${out_bytes[$name]} t=${conv_time[$name]} f=${floor_time[$name]}
    if ((runs > 0)); then
        floor_cols=("$f" "$(mib_per_s "$in" "$f")" "$(mib_per_s "$out" "$f")" "${floor_rss[$name]}" "$(ratio "$t" "$f")")
    else
        floor_cols=(- - - - -)
    fi
    # shellcheck disable=SC2059
    printf "$fmt" "$name" "$(awk -v b="$in" 'BEGIN { printf "%.1f", b / 1048576 }')" \
        "$(awk -v b="$out" 'BEGIN { printf "%.1f", b / 1048576 }')" \
        "$t" "$(mib_per_s "$in" "$t")" "$(mib_per_s "$out" "$t")" "$(mega_per_s "${out_events[$name]}" "$t")" \
        "${conv_rss[$name]}" "${floor_cols[@]}"
done

verdicts=0
verdict() {  # description, value, limit
    local ok
    ok=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l ? "holds" : "FAILS") }')
    [[ $ok == holds ]] || verdicts=1
    printf "  %-52s %8s  (at most %s)  %s\n" "$1" "$2" "$3" "$ok"
}

echo
echo "Targets:"
verdict "psg: conversion / floor" "$(ratio "${conv_time[psg]}" "${floor_time[psg]}")" 2
verdict "psg-player: conversion / floor" "$(ratio "${conv_time[psg-player]}" "${floor_time[psg-player]}")" 2
verdict "fm: conversion / floor" "$(ratio "${conv_time[fm]}" "${floor_time[fm]}")" 2
# One-shot shapes that have ended leave no envelope running.
for name in plain-255 plain-1 ended-255 ended-1; do
    verdict "$name: conversion / floor (no envelope running)" "$(ratio "${conv_time[$name]}" "${floor_time[$name]}")" 3
done
for name in clamped-255 clamped-1 slow-255 slow-1; do
    verdict "$name: conversion / floor (envelopes)" "$(ratio "${conv_time[$name]}" "${floor_time[$name]}")" 5
done
for variant in plain clamped ended; do
    verdict "$variant: time with every n = 255 / every n = 1" \
        "$(ratio "${conv_time[$variant-255]}" "${conv_time[$variant-1]}")" 1.25
done
printf "  %-52s %8s  (no target: events all through the rests)\n" \
    "slow: time with every n = 255 / every n = 1" "$(ratio "${conv_time[slow-255]}" "${conv_time[slow-1]}")"
rss_growth=$(awk -v a="${conv_rss[fm-1m]}" -v b="${conv_rss[$large_name]}" 'BEGIN { d = b - a; print (d < 0 ? -d : d) }')
verdict "peak RSS, $large input against 1 MiB input (KiB apart)" "$rss_growth" 1024
# The VGM and VGZ of the PSG music against the sound log: each one's ratio to
# its own floor (reading the same VGM or VGZ) over the log's ratio.
log_ratio=$(ratio "${conv_time[psg]}" "${floor_time[psg]}")
for name in psg-vgm psg-vgz; do
    verdict "$name: its ratio / the sound log's ratio" \
        "$(ratio "$(ratio "${conv_time[$name]}" "${floor_time[$name]}")" "$log_ratio")" 1.25
done
vgm_rss_growth=$(awk -v a="${conv_rss[fm-1m-vgm]}" -v b="${conv_rss[$large_name-vgm]}" 'BEGIN { d = b - a; print (d < 0 ? -d : d) }')
verdict "peak RSS, VGM of the $large log against that of the 1 MiB one (KiB apart)" "$vgm_rss_growth" 1024
# A format 1 file costs at most 1.3 times its format 0 file, and holds its
# tracks in the same bounded memory (64 MiB, and the program's own).
verdict "psg-tracks: time / the format 0 time of psg" "$(ratio "${conv_time[psg-tracks]}" "${conv_time[psg]}")" 1.3
verdict "$large_name-tracks: time / the format 0 time of $large_name" "$(ratio "${conv_time[$large_name-tracks]}" "${conv_time[$large_name]}")" 1.3
verdict "$large_name-tracks: peak RSS (KiB)" "${conv_rss[$large_name-tracks]}" 71680
# -settle costs at most 1.15 times the conversion without it, in the same
# constant memory.
for name in psg psg-player fm; do
    verdict "$name-settle: time / the time of $name" "$(ratio "${conv_time[$name-settle]}" "${conv_time[$name]}")" 1.15
done
settle_rss_growth=$(awk -v a="${conv_rss[fm-1m]}" -v b="${conv_rss[$large_name-settle]}" 'BEGIN { d = b - a; print (d < 0 ? -d : d) }')
verdict "peak RSS, $large_name-settle against fm-1m (KiB apart)" "$settle_rss_growth" 1024
exit "$verdicts"
