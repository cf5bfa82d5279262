#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it: its control fields, that it
# holds exactly the files that cmake --install puts into a prefix, and that its
# program converts an example as the build tree's program does.
#
#   package_test.sh <cmake> <cpack> <build dir> <source dir> <config> <build tree regtune>
# Exits with 77 (skipped) where dpkg-deb is missing.
set -euo pipefail
cmake=$1 cpack=$2 build=$3 source=$4 config=$5 built=$6

command -v dpkg-deb >/dev/null || { echo "dpkg-deb not found: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -C "$config" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}

fields=$(dpkg-deb -f "$deb" Package Section)
[ "$fields" = $'Package: regtune\nSection: sound' ] || fail "control fields: $fields"
dpkg-deb -f "$deb" Maintainer | grep -q . || fail "no maintainer"

# The package's files, below /usr, against those of an install into a prefix.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort >"$work/package.files"
"$cmake" --install "$build" --config "$config" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/install.files"
diff "$work/install.files" "$work/package.files" || fail "the package's files differ from the install's (< install, > package)"

dpkg-deb -x "$deb" "$work/root"
"$built" -opll "$source/examples/fm_tune.psg" "$work/build.mid" >/dev/null
"$work/root/usr/bin/regtune" -opll "$source/examples/fm_tune.psg" "$work/package.mid" >/dev/null ||
    fail "the packaged regtune"
cmp "$work/build.mid" "$work/package.mid" || fail "the packaged regtune converts differently"
echo "$(basename "$deb"): $(wc -l <"$work/package.files") files, as installed"
