# Sourced by the silctl test scripts: a private PulseAudio server (stopped
# when the calling shell exits) with a speaker (a null sink, "Desk Speakers")
# and a microphone ("Headset Mic", a remap source on the monitor of the null
# sink mic_feed, which a test feeds with paplay), both the defaults.
# Usage: source test_rig.sh <source folder>
source "$1/scripts/pulse-server.sh"
pactl load-module module-null-sink sink_name=desk \
  "sink_properties=\"device.description='Desk Speakers'\"" >/dev/null
pactl load-module module-null-sink sink_name=mic_feed >/dev/null
pactl load-module module-remap-source source_name=headset_mic master=mic_feed.monitor \
  "source_properties=\"device.description='Headset Mic'\"" >/dev/null
pactl set-default-sink desk
pactl set-default-source headset_mic
# The test sample is written to the temporary folder: one of the test's own.
export TMPDIR="$sil_pulse_dir"
