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
# Stops what the test started and the server, and shows the end of the
# server's log when the test failed (a server that died says why there).
sil_rig_pids=()
sil_rig_stop() {
  local status=$?
  [ ${#sil_rig_pids[@]} -eq 0 ] || { kill "${sil_rig_pids[@]}" 2>/dev/null; wait "${sil_rig_pids[@]}" 2>/dev/null; }
  kill "$sil_pulse_pid" 2>/dev/null
  wait "$sil_pulse_pid" 2>/dev/null
  if [ $status -ne 0 ] && [ -f "$sil_pulse_dir/pulse.log" ]; then
    echo "--- end of the PulseAudio server's log ---" >&2
    tail -n 30 "$sil_pulse_dir/pulse.log" >&2
  fi
  rm -rf "$sil_pulse_dir"
  return $status
}
trap sil_rig_stop EXIT
