#!/usr/bin/env bash
# Builds the fuzzer with clang and runs it for a bounded time on the stored
# corpus; fails on any crash, sanitizer report or broken invariant.
#   fuzz/run.sh [seconds, default 90] [more libFuzzer options]
# New inputs go to build/fuzz/corpus, a failing one to build/fuzz/artifacts;
# the committed corpus is only read.
set -euo pipefail
seconds=${1:-90}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DREGTUNE_FUZZ=ON -DREGTUNE_BUILD_TESTS=OFF
cmake --build "$build" --target convert_fuzzer

mkdir -p "$build/corpus" "$build/artifacts"
exec "$build/fuzz/convert_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=60 \
  -dict="$root/fuzz/sound_log.dict" -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$@" \
  "$build/corpus" "$root/fuzz/corpus" "$root/fuzz/regressions"
