#!/usr/bin/env bash
# Builds the zip reader's fuzzer with clang and runs it for a bounded time on
# the stored zip corpus and regressions; fails on any crash, sanitizer report
# or broken invariant (see fuzz/zip_fuzzer.cpp).
#   fuzz/run_zip.sh [seconds, default 60] [more libFuzzer options]
# New inputs go to build/fuzz/zip_corpus, a failing one to build/fuzz/zip_artifacts;
# the committed corpus is only read.
set -euo pipefail
REGTUNE_FUZZ_TARGET=zip exec "$(dirname "$0")/run.sh" "$@"
