#!/usr/bin/env bash
# Builds the zip reader's fuzzer with clang and runs it for a bounded time on
# the stored zip corpus and regressions; fails on any crash, sanitizer report or broken
# invariant (see fuzz/zip_fuzzer.cpp).
#   fuzz/run_zip.sh [seconds, default 60] [more libFuzzer options]
# New inputs go to build/fuzz/zip_corpus, a failing one to build/fuzz/zip_artifacts;
# the committed corpus is only read.
set -euo pipefail
seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DREGTUNE_FUZZ=ON -DREGTUNE_BUILD_TESTS=OFF
cmake --build "$build" --target zip_fuzzer

mkdir -p "$build/zip_corpus" "$build/zip_artifacts"
exec "$build/fuzz/zip_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=60 \
  -print_final_stats=1 -artifact_prefix="$build/zip_artifacts/" "$@" \
  "$build/zip_corpus" "$root/fuzz/zip_corpus" "$root/fuzz/zip_regressions"
