#!/usr/bin/env bash
# silctl run on a private server with a microphone fed an alternating tone.
# Usage: silctl_run_test.sh <silctl> <source folder> <case of silctl_run_test.py>
set -euo pipefail
silctl=$1
here="$2/tests/silctl"
source "$here/test_rig.sh" "$2"
python3 "$here/silctl_audio.py" tone "$sil_pulse_dir/tone.raw" 120 --alternate
paplay --raw --format=float32le --rate=48000 --channels=1 --device=mic_feed "$sil_pulse_dir/tone.raw" &
sil_rig_pids+=($!)
# The library's output goes to the default log under the test's own state folder.
export XDG_STATE_HOME="$sil_pulse_dir/state"
python3 "$here/silctl_run_test.py" "$silctl" "$3"
