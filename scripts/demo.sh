#!/usr/bin/env bash
# The main job from a fresh machine: set-up, build, install into build/prefix
# (library, tools, system root with the configuration and the default models),
# show what the control panel would see, then denoise a noisy speech sample the
# script makes itself with the built-in default model.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-dir.sh
bash scripts/bootstrap.sh
prefix="$PWD/build/prefix"
cmake -S . -B build -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build -j"$(nproc)"
cmake --install build >/dev/null

echo "== silctl devices"
"$prefix/bin/silctl" devices

out="$PWD/build/demo"
mkdir -p "$out"
espeak-ng -w "$out/speech-22k.wav" \
  "Noise suppression removes steady background noise from speech, so that the voice comes through clearly."
sox "$out/speech-22k.wav" -r 16000 -c 1 -b 16 "$out/speech.wav" gain -n -3
seconds=$(soxi -D "$out/speech.wav")
sox -n -r 16000 -c 1 -b 16 "$out/noise.wav" synth "$seconds" whitenoise vol 0.08
sox -m -v 0.7 "$out/speech.wav" -v 0.7 "$out/noise.wav" "$out/noisy.wav"

echo "== sil-denoise (default model)"
"$prefix/bin/sil-denoise" --spectrogram "$out/spectrogram.png" "$out/noisy.wav" "$out/denoised.wav"
echo "noisy input:    $out/noisy.wav"
echo "denoised output: $out/denoised.wav"
echo "spectrogram:    $out/spectrogram.png"
