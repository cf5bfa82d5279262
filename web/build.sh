#!/usr/bin/env bash
# Builds the page into a folder of static files, index.html at its top:
#
#   web/build.sh [OUTDIR]        (default: build/web under the repository)
#
# Needs Debian's emscripten (emcc, emcmake), cmake, ninja, node and npm, and
# the sound font of timgm6mb-soundfont; for a library that reads compressed
# input, zlib's Debian source package too (web/zlib.sh fetches it). The library is compiled to WebAssembly
# by its own CMakeLists.txt through web/CMakeLists.txt; the synthesiser comes
# from web/package-lock.json through npm ci.
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$web")
out=${1:-$root/build/web}
mkdir -p "$out"
out=$(cd "$out" && pwd)
wasm_build=$root/build/web-wasm
soundfont=${REGTUNE_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
soundfont_copyright=/usr/share/doc/timgm6mb-soundfont/copyright

# Debian's emcc finds its JavaScript modules through NODE_PATH when the node
# on PATH is not Debian's, and the module it writes for Node loads its
# WebAssembly with fetch unless Node is told to have none.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
node=$(command -v node)

# A library that reads compressed input needs zlib, built for WebAssembly too.
zlib=()
if grep -q 'find_package(ZLIB' "$root/CMakeLists.txt"; then
  "$web/zlib.sh" "$root/build/web-zlib"
  zlib=("-DZLIB_INCLUDE_DIR=$root/build/web-zlib/include" "-DZLIB_LIBRARY=$root/build/web-zlib/lib/libz.a")
fi

emcmake cmake -S "$web" -B "$wasm_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$node;--no-experimental-fetch" ${zlib[@]+"${zlib[@]}"} >/dev/null
cmake --build "$wasm_build" --target regtune_wasm

(cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
synth=$web/node_modules/js-synthesizer

# The folder is emptied first, but only a folder this script made (or an empty one).
if [ -n "$(ls -A "$out")" ] && [ ! -e "$out/.regtune-web" ]; then
  echo "web/build.sh: $out holds other files; give an empty or new folder" >&2
  exit 1
fi
find "$out" -mindepth 1 -delete
touch "$out/.regtune-web"
cp "$web"/src/*.html "$web"/src/*.css "$web"/src/*.js "$web"/src/favicon.svg "$out"/
cp "$wasm_build/regtune.js" "$wasm_build/regtune.wasm" "$out"/
mkdir -p "$out/synth" "$out/soundfont"
cp "$synth"/dist/js-synthesizer.min.js* "$synth"/dist/js-synthesizer.worklet.min.js* \
   "$synth/externals/libfluidsynth-2.4.6.js" "$out/synth/"
cp "$synth/LICENSE" "$out/synth/LICENSE.js-synthesizer.txt"
cp "$synth/externals/LICENSE.fluidsynth.txt" "$out/synth/"
cp -L "$soundfont" "$out/soundfont/TimGM6mb.sf2"
cp "$soundfont_copyright" "$out/soundfont/copyright"
cp /usr/share/common-licenses/GPL-2 "$out/soundfont/GPL-2"
echo "web/build.sh: the page is in $out"
