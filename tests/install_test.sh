#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses what was installed:
# the program converts the examples exactly as the build tree's program does,
# the manual page, completion, header and documents are in place (on Debian,
# the library in the multiarch folder), a separate project finds the library
# with find_package(regtune), links regtune::regtune and runs, and so does the
# README's library example, built from the README's own text.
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
gzip -dc "$prefix/share/man/man1/regtune.1.gz" | cmp - "$source/docs/regtune.1" ||
    fail "manual page not installed as share/man/man1/regtune.1.gz"
cmp "$source/completion/regtune" "$prefix/share/bash-completion/completions/regtune" ||
    fail "bash completion not installed as share/bash-completion/completions/regtune"
cmp "$source/include/regtune/regtune.h" "$prefix/include/regtune/regtune.h" || fail "header not installed"
cmp "$build/generated/include/regtune/version.h" "$prefix/include/regtune/version.h" || fail "version header not installed"
for package in regtune libregtune-dev; do
    cmp "$source/packaging/copyright" "$prefix/share/doc/$package/copyright" || fail "no copyright file for $package"
    gzip -dc "$prefix/share/doc/$package/changelog.gz" | cmp - "$source/packaging/changelog" ||
        fail "no changelog.gz for $package"
done
libdir=lib
if command -v dpkg-architecture >/dev/null && [ -f /etc/debian_version ]; then
    libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fi
for file in libregtune.a cmake/regtune/regtuneConfig.cmake; do
    [ -f "$prefix/$libdir/$file" ] || fail "no $libdir/$file"
done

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

# The README's library example: its CMakeLists.txt and main.cpp are the first
# cmake and cpp blocks of the section "Using the library", used as written.
readme=$work/readme
mkdir -p "$readme"
extract() {
    awk -v lang="$1" '
        /^## / { in_section = ($0 == "## Using the library") }
        in_section && $0 == "```" lang { copying = 1; next }
        copying && $0 == "```" { exit }
        copying { print }' "$source/README.md"
}
extract cmake >"$readme/CMakeLists.txt"
extract cpp >"$readme/main.cpp"
[ -s "$readme/CMakeLists.txt" ] && [ -s "$readme/main.cpp" ] || fail "no cmake and cpp blocks in the README's library section"
"$cmake" -S "$readme" -B "$readme/build" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" \
    >"$work/readme.log" 2>&1 || { cat "$work/readme.log"; fail "configuring the README's example"; }
"$cmake" --build "$readme/build" >>"$work/readme.log" 2>&1 || { cat "$work/readme.log"; fail "building the README's example"; }
(cd "$work" && cp "$source/examples/fm_tune.psg" song.psg && "$readme/build/app" >"$work/readme.out") ||
    { cat "$work/readme.out"; fail "running the README's example"; }
cmp "$work/fm_tune.build.mid" "$work/song.mid" || fail "the README's example converts differently from regtune -opll"
# The same program on a VGM recording of all three chips: its options mean
# for a VGM what -opll means there too (the PSG and the OPLL, the SCC not).
vgm=$source/tests/vgm_fixtures/log_scc_and_fm.vgm
"$built" -opll "$vgm" "$work/scc_and_fm.build.mid" >/dev/null || fail "regtune -opll on $vgm"
(cd "$work" && cp "$vgm" song.psg && rm song.mid && "$readme/build/app" >"$work/readme.out") ||
    { cat "$work/readme.out"; fail "running the README's example on a VGM"; }
cmp "$work/scc_and_fm.build.mid" "$work/song.mid" || fail "the README's example converts a VGM differently from regtune -opll"
echo "installed into a temporary prefix; program, manual page, header and package work"
