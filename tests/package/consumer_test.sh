#!/usr/bin/env bash
# The installed library as its users take it: install the build into a fresh
# prefix, move that prefix, then build a C11 program against the moved one
# with pkg-config and with CMake's find_package, and run both; the moved
# prefix's tools find their system root beside their library too.
# Usage: consumer_test.sh <build folder> <C compiler> <extra C flags>
set -euo pipefail
build=$1
cc=$2
flags=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sil-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset SystemRoot
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix="$work/moved"
# No installed text file may name a place that the move left behind.
for place in "$work/installed" "$(cd "$build" && pwd -P)" "$(cd "$here/../.." && pwd -P)"; do
  if grep -rlIF -- "$place" "$prefix"; then fail "the files above name $place"; fi
done

echo "== pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pkg-config --cflags --libs silonnxlib
# shellcheck disable=SC2046,SC2086  # the flags are lists of words
"$cc" -std=c11 -Wall -Wextra -pedantic-errors -Werror $flags "$here/consumer/consumer.c" \
  $(pkg-config --cflags --libs silonnxlib) -Wl,-rpath,"$(pkg-config --variable=libdir silonnxlib)" \
  -o "$work/consumer-pkg-config"
"$work/consumer-pkg-config"

echo "== find_package"
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

echo "== the moved prefix's tools"
help=$("$prefix/bin/silctl" --help)
grep -F "system root:   $prefix/windows (beside the library $prefix/lib/libSILonnxLib.so)" <<<"$help" \
  || fail "silctl --help does not name the moved system root: $help"
[ "$("$prefix/bin/silctl" disabled)" = "Disabled on this machine: no" ] || fail "silctl reports the library disabled"
# Started by a bare name found on PATH, the offline tool still finds its
# configuration and models beside its library. Instrumented, its dlopen runs
# inside the sanitizer runtime, which searches without the tool's RUNPATH
# ($ORIGIN/../lib), so the sanitizer build names lib/ itself.
sox -n -r 16000 -c 1 -b 16 "$work/noise.wav" synth 0.5 whitenoise vol 0.1
search=()
[ -n "$flags" ] && search=(LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}")
(cd "$work" && env PATH="$prefix/bin:$PATH" "${search[@]}" sil-denoise noise.wav denoised.wav >/dev/null \
  2>"$work/denoise.log") || fail "sil-denoise from the moved prefix: $(cat "$work/denoise.log")"
[ -s "$work/denoised.wav" ] || fail "sil-denoise wrote no output"
echo "ok"
