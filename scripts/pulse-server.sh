# Sourced by the test scripts: starts a private PulseAudio server (no
# autospawn, never exits on idle) under its own XDG_RUNTIME_DIR, points the
# environment at it and stops it when the calling shell exits.
sil_pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/sil-pulse.XXXXXX")
export XDG_RUNTIME_DIR="$sil_pulse_dir"
export PULSE_SERVER="unix:$sil_pulse_dir/pulse/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=file:"$sil_pulse_dir/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1" >/dev/null 2>&1 &
sil_pulse_pid=$!
trap 'kill "$sil_pulse_pid" 2>/dev/null; wait "$sil_pulse_pid" 2>/dev/null; rm -rf "$sil_pulse_dir"' EXIT
for _ in $(seq 1 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "could not start the PulseAudio test server" >&2; cat "$sil_pulse_dir/pulse.log" >&2; exit 1; }
