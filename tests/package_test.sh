#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them: their control fields,
# that together they hold exactly the files that cmake --install puts into a
# prefix, that the packaged program converts an example as the build tree's
# program does, and, for a Release build where lintian is installed, that
# lintian reports no error and no warning.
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
program=("$work"/package/regtune_*.deb)
development=("$work"/package/libregtune-dev_*.deb)
all=("$work"/package/*.deb)
[ ${#all[@]} -eq 2 ] && [ -f "${program[0]}" ] && [ -f "${development[0]}" ] ||
    fail "cpack made not exactly regtune and libregtune-dev: $(ls "$work/package")"
deb=${program[0]}

fields=$(dpkg-deb -f "$deb" Package Section Priority)
[ "$fields" = $'Package: regtune\nSection: sound\nPriority: optional' ] || fail "regtune's control fields: $fields"
fields=$(dpkg-deb -f "${development[0]}" Package Section Priority)
[ "$fields" = $'Package: libregtune-dev\nSection: libdevel\nPriority: optional' ] ||
    fail "libregtune-dev's control fields: $fields"
for d in "${all[@]}"; do
    dpkg-deb -f "$d" Maintainer | grep -q . || fail "no maintainer in $(basename "$d")"
done
# The program package holds no development files, the development package no program.
dpkg-deb -c "$deb" | grep -E '\.a$|\.h$|\.cmake$' && fail "development files in the regtune package"
dpkg-deb -c "${development[0]}" | grep -E 'usr/bin/' && fail "a program in the libregtune-dev package"

# The package's files, below /usr, against those of an install into a prefix.
for d in "${all[@]}"; do dpkg-deb -c "$d"; done | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort >"$work/package.files"
"$cmake" --install "$build" --config "$config" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/install.files"
diff "$work/install.files" "$work/package.files" || fail "the package's files differ from the install's (< install, > package)"

dpkg-deb -x "$deb" "$work/root"
"$built" -opll "$source/examples/fm_tune.psg" "$work/build.mid" >/dev/null
"$work/root/usr/bin/regtune" -opll "$source/examples/fm_tune.psg" "$work/package.mid" >/dev/null ||
    fail "the packaged regtune"
cmp "$work/build.mid" "$work/package.mid" || fail "the packaged regtune converts differently"

if [ "$config" = Release ] && command -v lintian >/dev/null; then
    # lintian warns when it runs as root; that line is not about the packages.
    lintian --fail-on error,warning "${all[@]}" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log"; fail "lintian"; }
    grep -v '^running with root privileges' "$work/lintian.log" || true
    lintian_note=", lintian clean"
else
    lintian_note=", lintian not run"
fi
echo "$(basename "$deb") and $(basename "${development[0]}"): $(wc -l <"$work/package.files") files, as installed$lintian_note"
