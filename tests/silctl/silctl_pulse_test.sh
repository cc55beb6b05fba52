#!/usr/bin/env bash
# silctl through the library's exports on a real PulseAudio server of its own:
# a speaker (null sink), the virtual speaker the library must leave out, and a
# microphone (a null sink's monitor remapped as a source), with the defaults
# marked; the system root is the project's own, whose driver component entry
# lets the library run. Usage: silctl_pulse_test.sh <silctl> <source folder>
set -euo pipefail
silctl=$1
export SystemRoot="$2/sysroot"
source "$2/tests/silctl/test_rig.sh" "$2"
pactl load-module module-null-sink sink_name=virtual_speaker \
  "sink_properties=\"device.description='Orvane Virtual Speaker (Orvane Streaming Audio Device)'\"" >/dev/null

out=$("$silctl" devices)
echo "$out"
expect() {
  grep -qF -- "$1" <<<"$out" || { echo "missing: $1" >&2; exit 1; }
}
expect "* 0  Headset Mic  [headset_mic]"
expect "* 0  Desk Speakers  [desk]"
expect "Disabled on this machine: no"
if grep -q "Streaming Audio Device\|virtual_speaker\|\.monitor" <<<"$out"; then
  echo "the streaming endpoint or a monitor was listed" >&2
  exit 1
fi
