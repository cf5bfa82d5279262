#!/usr/bin/env bash
# The start-up benchmark: a parallel folder conversion of many small logs,
# against the same loop running /bin/true. See bench/README.md.
#
#   bench/startup.sh [build-dir] [work-dir]
#
# build-dir  where regtune and make_logs are built, in Release
#            (default: build-bench at the top of the source tree)
# work-dir   where the logs and the MIDI files are kept (default: a new
#            folder in /dev/shm, a memory filesystem, removed at the end)
#
# FILES (default 2000) logs of SIZE (default 10K) bytes are converted by
# STREAMS (default 15) independent streams, each an xargs that runs one regtune
# process per log of its share, one after another.
# The same xargs loop with /bin/true in place of regtune is the yardstick: it
# costs what starting any dynamically linked program costs. The two loops run
# in turn, REPS (default 7) times each; the medians and their ratio are printed.
#
# Then a pack: PACK (default 500) VGZ files of the same three kinds of music,
# converted by one process with -o (-j 1) from a zip archive of them and from
# the same files loose, in turn, REPS times each; the medians and their ratio
# are printed last.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
files=${FILES:-2000}
size=${SIZE:-10K}
streams=${STREAMS:-15}
reps=${REPS:-7}
pack_files=${PACK:-500}

die() {
    echo "startup: $*" >&2
    exit 1
}
for n in "$files" "$streams" "$reps" "$pack_files"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || die "FILES, STREAMS, REPS and PACK must be positive numbers"
done

generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DREGTUNE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target regtune make_logs make_vgm make_pack -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
regtune=$build/regtune
make_logs=$build/bench/make_logs
make_vgm=$build/bench/make_vgm
make_pack=$build/bench/make_pack

if [[ -n ${2:-} ]]; then
    work=$2
    mkdir -p "$work"
else
    [[ -d /dev/shm && -w /dev/shm ]] || die "/dev/shm is not a writable folder; give a work-dir"
    work=$(mktemp -d /dev/shm/regtune-startup.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi

# Three kinds of music, taken in turn: envelopes, a player routine, FM.
kinds=(psg psg-player fm)
for kind in "${kinds[@]}"; do "$make_logs" "$kind" "$size" "$work/$kind.log" >/dev/null; done
mkdir -p "$work/logs"
for ((s = 0; s < streams; ++s)); do : >"$work/list$s"; done
for ((i = 0; i < files; ++i)); do
    kind=${kinds[i % ${#kinds[@]}]}
    name=$work/logs/$(printf 'song%05d' "$i")
    cp "$work/$kind.log" "$name.psg"
    printf '%s\0%s\0' "$name.psg" "$name.mid" >>"$work/list$((i % streams))"
done

# One process per log, without a shell in between: each stream's xargs starts
# regtune -opll <log> <midi> (or /bin/true with the same arguments) and waits
# for it before it starts the next.
loop() {
    local pids=() s status=0
    for ((s = 0; s < streams; ++s)); do
        xargs -0 -n 2 "$@" <"$work/list$s" >/dev/null &
        pids+=($!)
    done
    for s in "${pids[@]}"; do wait "$s" || status=1; done
    return $status
}
# The microseconds a command takes.
elapsed_us() {
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
seconds() { elapsed_us loop "$@"; }

loop "$regtune" -opll || die "a conversion failed"
loop /bin/true -opll
regtune_us=() true_us=()
for ((r = 0; r < reps; ++r)); do
    regtune_us+=("$(seconds "$regtune" -opll)")
    true_us+=("$(seconds /bin/true -opll)")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
a=$(median "${regtune_us[@]}")
b=$(median "${true_us[@]}")
echo "$files logs of $size in $work, $streams streams, median of $reps runs each"
awk -v a="$a" -v b="$b" -v n="$files" 'BEGIN {
    printf "regtune:   %.3f s (%.0f files/s)\n", a / 1e6, n / (a / 1e6)
    printf "/bin/true: %.3f s (%.0f files/s)\n", b / 1e6, n / (b / 1e6)
    printf "ratio:     %.2f\n", a / b
}'

# The pack: VGZ files, as music is kept, each the VGM of one of the logs.
mkdir -p "$work/vgz"
for kind in "${kinds[@]}"; do "$make_vgm" "$work/$kind.log" "$work/$kind.vgz" gz >/dev/null; done
members=()
for ((i = 0; i < pack_files; ++i)); do
    name=$work/vgz/$(printf 'tune%05d.vgz' "$i")
    cp "$work/${kinds[i % ${#kinds[@]}]}.vgz" "$name"
    members+=("$name")
done
"$make_pack" "$work/pack.zip" "${members[@]}"
convert_pack() { "$regtune" -q -opll -j 1 -o "$work/out" "$@" 2>/dev/null || die "the pack's conversion failed"; }
pack_us() {
    rm -rf "$work/out"
    elapsed_us convert_pack "$@"
}
pack_us "$work/pack.zip" >/dev/null
zip_us=() loose_us=()
for ((r = 0; r < reps; ++r)); do
    zip_us+=("$(pack_us "$work/pack.zip")")
    loose_us+=("$(pack_us "${members[@]}")")
done
a=$(median "${zip_us[@]}")
b=$(median "${loose_us[@]}")
echo "a pack of $pack_files VGZ files, -j 1, median of $reps runs each"
awk -v a="$a" -v b="$b" -v n="$pack_files" 'BEGIN {
    printf "zip archive: %.3f s (%.0f files/s)\n", a / 1e6, n / (a / 1e6)
    printf "loose files: %.3f s (%.0f files/s)\n", b / 1e6, n / (b / 1e6)
    printf "ratio:       %.2f\n", a / b
}'
