#!/usr/bin/env bash
# silctl record, then silctl replay 10, on a private server whose microphone
# plays a steady -6 dB tone: the record reports a 30.0 s sample that holds the
# tone; the replay (at strength 0, which passes the sample through) exits 0 and
# the tone reaches the speakers; no module is left behind.
# Usage: silctl_sample_test.sh <silctl> <source folder>
set -euo pipefail
silctl=$1
here="$2/tests/silctl"
source "$here/test_rig.sh" "$2"
dir=$sil_pulse_dir
python3 "$here/silctl_audio.py" tone "$dir/tone.raw" 120
paplay --raw --format=float32le --rate=48000 --channels=1 --device=mic_feed "$dir/tone.raw" &
sil_rig_pids+=($!)
modules=$(pactl list short modules)
fail() { echo "FAIL: $1" >&2; exit 1; }
near() { python3 -c "import sys; sys.exit(abs(float('$1') - float('$2')) > float('$3'))"; }

start=$SECONDS
"$silctl" record >"$dir/record.out" 2>&1 || { status=$?; cat "$dir/record.out"; fail "record exited $status"; }
line=$(grep '^test sample: ' "$dir/record.out") || { cat "$dir/record.out"; fail "record reported no sample"; }
echo "$line (record took $((SECONDS - start)) s)"
[ "$line" = "test sample: $TMPDIR/ANSSample.wav, 30.0 s" ] || fail "not a 30.0 s sample in the test's folder"
peak=$(python3 "$here/silctl_audio.py" wav-peak "$TMPDIR/ANSSample.wav")
echo "sample peak $peak dB (tone -6.02 dB)"
near "$peak" -6.02 1.5 || fail "the sample does not hold the microphone's tone"

parec -d desk.monitor --raw --format=s16le --channels=1 --rate=16000 >"$dir/speakers.raw" &
recorder=$!
sil_rig_pids+=($recorder)
start=$SECONDS
"$silctl" replay 10 --mic-strength 0 >"$dir/replay.out" 2>&1 || { status=$?; cat "$dir/replay.out"; fail "replay exited $status"; }
echo "$(grep '^replay from' "$dir/replay.out") (replay took $((SECONDS - start)) s)"
grep -q '^replay from 10.0 s: waited its 20.0 s, paused$' "$dir/replay.out" || { cat "$dir/replay.out"; fail "replay did not wait for the sample's last 20 s"; }
kill "$recorder"; wait "$recorder" 2>/dev/null || true
read -r seconds peak < <(python3 "$here/silctl_audio.py" tone-seconds "$dir/speakers.raw")
echo "speakers: the tone for $seconds s, peak $peak dB"
near "$peak" -6.02 1.5 || fail "the sample's tone did not reach the speakers"

[ "$(pactl list short modules)" = "$modules" ] || fail "modules left behind: $(pactl list short modules)"
echo "modules as before"
