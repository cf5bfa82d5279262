#!/usr/bin/env bash
# Converts the same inputs with two regtune binaries and compares everything
# they give byte for byte: the MIDI file, the messages and the exit status.
# For a change that must not change any output, e.g. a refactoring:
#
#   tools/compare_outputs.sh OLD_BINARY NEW_BINARY [WORK_DIR]
#
# The inputs: the examples, the fuzz corpus and regressions, and benchmark
# logs of every kind made by bench/make_logs.cpp (a few MiB each; SIZE sets
# the size, default 4M). Each is converted under eight option sets, two of
# them format 1. WORK_DIR (default: a temporary folder, removed afterwards)
# holds the logs and the outputs. Prints one line per difference and a summary; exits 1 when any
# output differs.
#
# It costs about 2 minutes and 600 MB of disk in the work folder with the
# default SIZE (on a machine of a few processors; a smaller SIZE, say 1M,
# makes it quicker and smaller, with fewer long inputs).
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 OLD_BINARY NEW_BINARY [WORK_DIR]" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${SIZE:-4M}
if [[ $# -ge 3 ]]; then
    work=$3
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
for binary in "$old" "$new"; do
    [[ -x $binary ]] || { echo "compare: $binary is not a program" >&2; exit 2; }
done
echo "compare: converting every input with both programs in $work (about 2 minutes and 600 MB at SIZE=4M)"

option_sets=(
    ""
    "-nowheel"
    "-scc"
    "-opll"
    "-nopsg -opll -ifreq 60"
    "-scc -nowheel -ifreq 200"
    "-tracks"
    "-nopsg -opll -ifreq 60 -tracks"
)

# The benchmark logs, made again only when missing.
logs=$work/logs
mkdir -p "$logs"
make_logs=$work/make_logs
if [[ ! -x $make_logs || $root/bench/make_logs.cpp -nt $make_logs ]]; then
    "${CXX:-c++}" -std=c++20 -O2 -o "$make_logs" "$root/bench/make_logs.cpp"
fi
bench_logs=(
    "psg psg"
    "psg-player psg-player"
    "fm fm"
    "scc scc"
    "rest-plain-255 rest-plain 255"
    "rest-plain-1 rest-plain 1"
    "rest-clamped-255 rest-clamped 255"
    "rest-clamped-1 rest-clamped 1"
    "rest-slow-255 rest-slow 255"
    "rest-slow-1 rest-slow 1"
    "rest-ended-255 rest-ended 255"
    "rest-ended-1 rest-ended 1"
)
for line in "${bench_logs[@]}"; do
    read -r name kind count <<<"$line"
    path=$logs/$name.log
    [[ -f $path ]] && continue
    "$make_logs" "$kind" "$size" "$path" ${count:+"$count"}
done

inputs=("$root"/examples/*.psg)
for dir in "$root/fuzz/corpus" "$root/fuzz/regressions"; do
    while IFS= read -r -d '' file; do inputs+=("$file"); done < <(find "$dir" -type f -print0 | sort -z)
done
inputs+=("$logs"/*.log)

out=$work/out
mkdir -p "$out"
compared=0
differ=0
for input in "${inputs[@]}"; do
    for set_number in "${!option_sets[@]}"; do
        read -r -a options <<<"${option_sets[$set_number]}"
        # Both write out.mid in a folder of their own, as the messages name it.
        for side in old new; do
            binary=$old
            [[ $side == new ]] && binary=$new
            stem=$out/$side
            mkdir -p "$stem"
            rm -f "$stem/out.mid"
            set +e
            (cd "$stem" && "$binary" "${options[@]}" "$input" out.mid >../$side.stdout 2>../$side.stderr)
            echo $? >"$stem.status"
            set -e
            if [[ -f $stem/out.mid ]]; then mv "$stem/out.mid" "$stem.mid"; else : >"$stem.mid"; fi
        done
        compared=$((compared + 1))
        for part in mid stdout stderr status; do
            if ! cmp -s "$out/old.$part" "$out/new.$part"; then
                echo "differs: ${input#"$root"/} [${option_sets[$set_number]}] ($part)"
                differ=$((differ + 1))
                break
            fi
        done
    done
done
echo "compare: $compared conversions of ${#inputs[@]} inputs under ${#option_sets[@]} option sets, $differ differ"
[[ $differ -eq 0 ]]
