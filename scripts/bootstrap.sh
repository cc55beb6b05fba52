#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the library
# and its panels (Qt 6 Widgets with the xcb and offscreen platforms, which
# Debian ships in libqt6gui6, and the SVG icon engine; Xvfb, trayer as a tray
# host and xdotool for the panel's screenshot test):
# Debian packages (without recommends: PipeWire's pulse server comes beside
# PulseAudio, never the pipewire-audio set that would replace it), then ONNX Runtime's shared library and C API headers taken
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
  pipewire pipewire-pulse wireplumber dbus-daemon libdbus-1-dev rtkit
  python3 python3-onnx python3-numpy sox espeak-ng sound-theme-freedesktop
  libsoxr-dev libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  qt6-base-dev libqt6svg6 fonts-dejavu-core xvfb trayer xdotool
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

# ONNX Runtime: the library and the C API headers from two npm packages, cached
# outside the clone so a second run is quick.
bash "$(dirname "$0")/fetch-onnxruntime.sh"
