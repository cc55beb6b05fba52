#!/usr/bin/env bash
# silctl through the library's exports on a real PulseAudio server of its own:
# a speaker (null sink), the virtual speaker the library must leave out, and a
# microphone (a null sink's monitor remapped as a source), with the defaults
# marked; the system root is the project's own, whose driver component entry
# lets the library run. Usage: silctl_pulse_test.sh <silctl> <source folder>
set -euo pipefail
silctl=$1
export SystemRoot="$2/sysroot"
source "$2/scripts/pulse-server.sh"

pactl load-module module-null-sink sink_name=desk \
  "sink_properties=\"device.description='Desk Speakers'\"" >/dev/null
pactl load-module module-null-sink sink_name=virtual_speaker \
  "sink_properties=\"device.description='Orvane Virtual Speaker (Orvane Streaming Audio Device)'\"" >/dev/null
pactl load-module module-null-sink sink_name=mic_feed >/dev/null
pactl load-module module-remap-source source_name=headset_mic master=mic_feed.monitor \
  "source_properties=\"device.description='Headset Mic'\"" >/dev/null
pactl set-default-sink desk
pactl set-default-source headset_mic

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
