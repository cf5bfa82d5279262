#!/usr/bin/env bash
# Checks the C++ sources against .clang-format and .clang-tidy and fails on any
# finding. Run from anywhere:
#
#   tools/check_style.sh [build directory]
#
# clang-tidy reads the compile commands of the build directory (build/style by
# default, configured here when it has none yet). The tools are clang-format-14
# and clang-tidy-14, or those named by $CLANG_FORMAT and $CLANG_TIDY.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/style}
clang_format=${CLANG_FORMAT:-clang-format-14}
clang_tidy=${CLANG_TIDY:-clang-tidy-14}

for tool in "$clang_format" "$clang_tidy"; do
    command -v "$tool" >/dev/null || { echo "check_style: $tool not found (apt-get install clang-format-14 clang-tidy-14)"; exit 2; }
done

if [ -d .git ] || git rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t sources < <(find include src tests tools bench -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)
fi

echo "== clang-format: ${#sources[@]} files"
"$clang_format" --dry-run --Werror "${sources[@]}"

# clang-tidy needs the compile commands and the generated pitch table.
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" >/dev/null

mapfile -t units < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
    grep -v /_deps/ | sort -u)
echo "== clang-tidy: ${#units[@]} translation units"
# Each unit on its own, in parallel; the counts of warnings in system headers
# that clang-tidy prints are left out. The compile commands may be GCC's:
# clang knows no -Wshadow=local, and its -Wconversion also takes in the
# signedness of every int index, which GCC's leaves out in C++.
set +e
printf '%s\0' "${units[@]}" |
    xargs -0 -n 1 -P "$(nproc)" "$clang_tidy" -p "$build" --quiet \
        --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-sign-conversion 2>&1 |
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
tidy_status=${PIPESTATUS[1]}
set -e
if [ "$tidy_status" -ne 0 ]; then
    echo "style: clang-tidy findings"
    exit 1
fi
echo "style: clean"
