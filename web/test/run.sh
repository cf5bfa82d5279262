#!/usr/bin/env bash
# The page's tests: builds the page with web/build.sh, then checks the
# WebAssembly module against the native program under Node and the page
# itself in headless chromium.
#
#   web/test/run.sh <native regtune> [page dir (default build/web)]
#
# REGTUNE_WEB_WORK, when set, is where web/build.sh keeps its intermediate files.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
regtune=$(realpath "$1")
page=${2:-$root/build/web}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

"$root/web/build.sh" "$page"
page=$(realpath "$page")

echo "== the WebAssembly module against the program, under Node"
node --no-experimental-fetch "$root/web/test/wasm_vs_native.test.js" "$page" "$regtune" "$root"

echo "== the page in headless chromium"
/usr/bin/python3 "$root/web/test/browser_test.py" "$page" "$regtune" "$root"
