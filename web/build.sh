#!/usr/bin/env bash
# Builds the page into a folder of static files, index.html at its top:
#
#   web/build.sh [OUTDIR]        (default: build/web under the repository)
#
# Needs only binary packages: Debian's emscripten (emcc, emcmake), cmake,
# ninja-build, nodejs with npm, and timgm6mb-soundfont for the sound font;
# and from the npm registry the synthesiser, as web/package-lock.json pins it
# (npm ci). Nothing else is fetched. The library is compiled to WebAssembly by
# its own CMakeLists.txt through web/CMakeLists.txt, without zlib: the page
# inflates a VGZ with the browser's own gzip.
#
# The intermediate files (the WebAssembly build and the npm packages) go to
# REGTUNE_WEB_WORK, build/web-work under the repository unless it is set.
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$web")
out=${1:-$root/build/web}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=${REGTUNE_WEB_WORK:-$root/build/web-work}
mkdir -p "$work/npm"
work=$(cd "$work" && pwd)
wasm_build=$work/wasm
soundfont=${REGTUNE_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
soundfont_copyright=/usr/share/doc/timgm6mb-soundfont/copyright

# Debian's emcc finds its JavaScript modules through NODE_PATH when the node
# on PATH is not Debian's, and the module it writes for Node loads its
# WebAssembly with fetch unless Node is told to have none.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
node=$(command -v node)

emcmake cmake -S "$web" -B "$wasm_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$node;--no-experimental-fetch" >/dev/null
cmake --build "$wasm_build" --target regtune_wasm

# The synthesiser's packages, installed beside the WebAssembly build rather
# than into the source tree.
cp "$web/package.json" "$web/package-lock.json" "$work/npm/"
(cd "$work/npm" && npm ci --no-audit --no-fund --loglevel=error)
synth=$work/npm/node_modules/js-synthesizer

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
