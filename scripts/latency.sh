#!/usr/bin/env bash
# Prints how late each path is, at 16000 and 32000 Hz, on a private
# PulseAudio server (--pipewire: on PipeWire's pulse server): a click train
# from a test microphone to "Orvane Virtual Microphone", and from "Orvane
# Virtual Speaker" to the test speakers, cross-correlated; beside each, the
# delay the library itself reports.
# Builds what it needs first. Nothing is asserted: it is a figure to watch.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh >/dev/null
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target latency_probe >/dev/null
exec build/bin/latency_probe "$@"
