#!/usr/bin/env bash
# Builds a fuzzer with clang and runs it for a bounded time on its stored
# corpus and regressions; fails on any crash, sanitizer report or broken
# invariant.
#   fuzz/run.sh [seconds, default 90] [more libFuzzer options]
# New inputs go to build/fuzz/corpus, a failing one to build/fuzz/artifacts;
# the committed corpus is only read. REGTUNE_FUZZ_TARGET=zip runs the zip
# reader's fuzzer instead (fuzz/run_zip.sh), on fuzz/zip_corpus and
# fuzz/zip_regressions, into build/fuzz/zip_corpus and zip_artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
case ${REGTUNE_FUZZ_TARGET:-convert} in
  convert) fuzzer=convert_fuzzer prefix="" default_seconds=90 max_len=8192 dict=(-dict="$root/fuzz/sound_log.dict") ;;
  zip) fuzzer=zip_fuzzer prefix=zip_ default_seconds=60 max_len=4096 dict=() ;;
  *) echo "fuzz/run.sh: no fuzzer named ${REGTUNE_FUZZ_TARGET}" >&2; exit 2 ;;
esac
seconds=${1:-$default_seconds}
shift || true

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DREGTUNE_FUZZ=ON -DREGTUNE_BUILD_TESTS=OFF
cmake --build "$build" --target "$fuzzer"

mkdir -p "$build/${prefix}corpus" "$build/${prefix}artifacts"
exec "$build/fuzz/$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=60 \
  "${dict[@]}" -print_final_stats=1 -artifact_prefix="$build/${prefix}artifacts/" "$@" \
  "$build/${prefix}corpus" "$root/fuzz/${prefix}corpus" "$root/fuzz/${prefix}regressions"
