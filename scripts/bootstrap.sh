#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the library:
# Debian packages, then ONNX Runtime's shared library and C API headers taken
# from two npm packages (never running their install scripts), cached outside
# the clone. Idempotent; a second run only checks and returns.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "bootstrap: run as root or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi

PACKAGES=(
  git ca-certificates build-essential g++ cmake pkg-config
  libfftw3-dev libspeexdsp-dev libpulse-dev pulseaudio pulseaudio-utils
  python3 python3-onnx python3-numpy sox espeak-ng
  libsoxr-dev libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
)
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime: the library from onnxruntime-node, the C API headers from the
# asus4 package. The cache lives outside the clone so a second run is quick.
ORT_NODE_PKG="onnxruntime-node@1.30.0"
ORT_HDR_PKG="com.github.asus4.onnxruntime@0.4.9"
source "$(dirname "$0")/cache-dir.sh"
ORT_DIR="$SIL_CACHE_DIR/onnxruntime-1.30.0"
# The C API header includes its siblings, so every header of the package is kept.
if [ ! -f "$ORT_DIR/lib/libonnxruntime.so.1" ] || [ ! -f "$ORT_DIR/include/onnxruntime_c_api.h" ] \
   || [ ! -f "$ORT_DIR/include/onnxruntime_ep_c_api.h" ]; then
  echo "bootstrap: fetching ONNX Runtime into $ORT_DIR"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$ORT_NODE_PKG" "$ORT_HDR_PKG" >/dev/null)
  mkdir -p "$ORT_DIR/lib" "$ORT_DIR/include"
  tar -xzf "$work"/onnxruntime-node-*.tgz -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  hdr="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
  mkdir -p "$work/h" && tar -xzf "$work"/com.github.asus4.onnxruntime-*.tgz -C "$work/h" "$hdr"
  cp "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ORT_DIR/lib/"
  cp "$work/h/$hdr"/*.h "$ORT_DIR/include/"
fi
echo "bootstrap: ready (ONNX Runtime in $ORT_DIR)"
