#!/usr/bin/env bash
# Installs the build into a temporary prefix as a distribution would, then checks what a calling
# program sees: pkg-config files, versioned shared objects, C and C++ consumers built through
# pkg-config only, and an uninstall from the install manifest that leaves nothing behind.
# usage: install_test.sh BUILD_DIR C_COMPILER CXX_COMPILER [EXTRA_FLAGS...]
set -euo pipefail
build="$1"
cc="$2"
cxx="$3"
shift 3
extra=("$@")  # the build's sanitizer flags, so the consumers load the same runtime
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() {
  echo "install test: $*" >&2
  exit 1
}

manifest="$work/manifest.txt"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"
cp "$build/install_manifest.txt" "$manifest"

# The experimental Astro-Physics program names its notes where they are installed.
[ -s "$prefix/share/doc/zant/ASTROPHYSICS.md" ] || fail "the Astro-Physics notes are not installed"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libs=(libkorvel libtyxapi libmorv libdwl libnarvo libKFSFocuser libWQXFilter libTRELKOConv)
for lib in "${libs[@]}"; do
  flags="$(pkg-config --cflags --libs "$lib")" || fail "pkg-config knows no $lib"
  name="${lib#lib}"
  case "$flags" in
    *"-I$prefix/lib/pkgconfig/../../include/$name"*"-L$prefix/lib/pkgconfig/../../lib"*) ;;
    *) fail "$lib: flags '$flags' do not name the prefix's include folder and library" ;;
  esac
  so="$(readlink -f "$prefix/lib/$lib.so")"
  version="$(pkg-config --modversion "$lib")"
  [ "$so" = "$prefix/lib/$lib.so.$version" ] || fail "$lib.so does not lead to $lib.so.$version"
  soname="$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ "$soname" = "$lib.so.${version%%.*}" ] || fail "$lib: SONAME '$soname', want $lib.so.${version%%.*}"
  [ -L "$prefix/lib/$soname" ] || fail "$lib: no link $soname"
done

c_libs=(libdwl libnarvo libmorv libKFSFocuser libWQXFilter libTRELKOConv)
# shellcheck disable=SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "${extra[@]}" $(pkg-config --cflags "${c_libs[@]}") \
  "$here/consumer.c" -o "$work/consumer_c" $(pkg-config --libs "${c_libs[@]}") || fail "the C consumer does not build"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror "${extra[@]}" $(pkg-config --cflags libkorvel libtyxapi) \
  "$here/consumer.cpp" -o "$work/consumer_cxx" $(pkg-config --libs libkorvel libtyxapi) ||
  fail "the C++ consumer does not build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
LD_LIBRARY_PATH="$prefix/lib" HOME="$work" "$work/consumer_c" || fail "the C consumer failed"
LD_LIBRARY_PATH="$prefix/lib" HOME="$work" "$work/consumer_cxx" || fail "the C++ consumer failed"

# Uninstall from the manifest: every file and link goes, nothing of ours stays.
while IFS= read -r f || [ -n "$f" ]; do  # the manifest has no final newline
  rm -f -- "$f"
done <"$manifest"
left="$(find "$prefix" ! -type d)"
[ -z "$left" ] || fail "left behind after uninstall: $left"
echo "install test: ok"
