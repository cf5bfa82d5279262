#!/usr/bin/env bash
# Builds zlib for WebAssembly, for a library that reads compressed input.
# Debian's emscripten cannot fetch its own zlib port, so the sources come from
# Debian's zlib source package, through apt-get with a private source list made
# from the machine's own (the same archive, asked for sources), into DIR:
#
#   web/zlib.sh DIR      leaves DIR/include/zlib.h, zconf.h and DIR/lib/libz.a
#
# The version is the one of the zlib1g-dev installed, when the archive still
# has it, else the archive's newest.
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
[ -f "$dir/lib/libz.a" ] && [ -f "$dir/include/zlib.h" ] && exit 0

apt_dir=$dir/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/source"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" > "$apt_dir/parts/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list > "$apt_dir/parts/sources.list"
fi
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
     -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >/dev/null
version=$(dpkg-query -W -f='${Version}' zlib1g-dev 2>/dev/null || true)
cd "$dir/source"
if ! { [ -n "$version" ] && "${apt[@]}" source --download-only "zlib=$version" >/dev/null 2>&1; }; then
  "${apt[@]}" source --download-only zlib >/dev/null
fi
tar xf zlib_*.orig.tar.*
src=$(find "$dir/source" -maxdepth 1 -type d -name 'zlib-*' | head -n 1)

mkdir -p "$dir/include" "$dir/lib" "$dir/objects"
objects=()
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
  emcc -O2 -DZ_HAVE_UNISTD_H -c "$src/$c.c" -o "$dir/objects/$c.o"
  objects+=("$dir/objects/$c.o")
done
emar rcs "$dir/lib/libz.a" "${objects[@]}"
cp "$src/zlib.h" "$src/zconf.h" "$dir/include/"
