# Sourced by the test scripts: starts a private PulseAudio server (no
# autospawn, never exits on idle) under its own XDG_RUNTIME_DIR, points the
# environment at it and stops it when the calling shell exits. It runs as a
# desktop's does, shared memory on.
sil_pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/sil-pulse.XXXXXX")
export XDG_RUNTIME_DIR="$sil_pulse_dir"
export PULSE_SERVER="unix:$sil_pulse_dir/pulse/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=file:"$sil_pulse_dir/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1" >/dev/null 2>&1 &
sil_pulse_pid=$!
# A server that died before its time says why at the end of its log.
sil_pulse_stop() {
  if ! kill -0 "$sil_pulse_pid" 2>/dev/null && [ -f "$sil_pulse_dir/pulse.log" ]; then
    echo "--- the PulseAudio test server died; the end of its log ---" >&2
    tail -n 30 "$sil_pulse_dir/pulse.log" >&2
  fi
  kill "$sil_pulse_pid" 2>/dev/null
  wait "$sil_pulse_pid" 2>/dev/null
  rm -rf "$sil_pulse_dir"
}
trap sil_pulse_stop EXIT
for _ in $(seq 1 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "could not start the PulseAudio test server" >&2; cat "$sil_pulse_dir/pulse.log" >&2; exit 1; }
