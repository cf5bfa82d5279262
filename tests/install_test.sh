#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses what was installed:
# the program converts the examples exactly as the build tree's program does,
# the manual page and header are in place, and a separate project finds the
# library with find_package(regtune), links regtune::regtune and runs.
#
#   install_test.sh <cmake> <build dir> <source dir> <config> <generator> <make program>
#                   <c++ compiler> <build tree regtune> [consumer linker flags]
set -euo pipefail
cmake=$1 build=$2 source=$3 config=$4 generator=$5 make_program=$6 cxx=$7 built=$8
linker_flags=${9:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --config "$config" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }

[ -x "$prefix/bin/regtune" ] || fail "no executable bin/regtune"
cmp "$source/docs/regtune.1" "$prefix/share/man/man1/regtune.1" || fail "manual page not installed as share/man/man1/regtune.1"
cmp "$source/include/regtune/regtune.h" "$prefix/include/regtune/regtune.h" || fail "header not installed"

for example in psg_tune: fm_tune:-opll scc_tune:-scc; do
    name=${example%%:*} option=${example#*:}
    "$built" $option "$source/examples/$name.psg" "$work/$name.build.mid" >/dev/null ||
        fail "build tree regtune on $name"
    "$prefix/bin/regtune" $option "$source/examples/$name.psg" "$work/$name.installed.mid" >/dev/null ||
        fail "installed regtune on $name"
    cmp "$work/$name.build.mid" "$work/$name.installed.mid" || fail "installed regtune converts $name differently"
done

consumer=$work/consumer
"$cmake" -S "$source/tests/consumer" -B "$consumer" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" \
    >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configuring the consumer project"; }
found=$(sed -n 's/^regtune_DIR:PATH=//p' "$consumer/CMakeCache.txt")
case $found in
    "$prefix"/*) ;;
    *) fail "the consumer found the package at '$found', not in $prefix" ;;
esac
"$cmake" --build "$consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building the consumer project"; }
"$consumer/consumer" || fail "the consumer's conversion"
echo "installed into a temporary prefix; program, manual page, header and package work"
