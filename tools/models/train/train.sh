#!/usr/bin/env bash
# Trains the default suppressors from nothing (see README.md beside this
# file): installs the Debian packages the data and the training need when
# they are missing, then runs train.py niced (its training processes use
# two torch threads each).
#
#   bash tools/models/train/train.sh [--work DIR] [--out DIR] [train.py options]
#
# Defaults: data in ~/.cache/silonnx/train, models and report into
# tools/models/trained/ of this clone.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"

PACKAGES=(
  python3-torch python3-scipy python3-numpy python3-onnx sox libsox-fmt-all espeak-ng flite
  festival festlex-cmu festlex-poslex festlex-ifd festival-czech festival-ca
  festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts festvox-ca-ona-hts festvox-czech-dita
  festvox-czech-machac festvox-suopuhe-lj festvox-suopuhe-mv festvox-italp16k festvox-itapc16k
  alsa-utils sound-theme-freedesktop libopenblas0-pthread
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "train: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

work="${SIL_CACHE_DIR:-$HOME/.cache/silonnx}/train"
out="$root/tools/models/trained"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
# OpenBLAS (Debian's torch calls the system BLAS; the reference one is ten
# times slower), one thread per call: the GRU's matrices are small, and more
# threads only wait on each other.
export OPENBLAS_NUM_THREADS=1
exec nice -n 10 /usr/bin/python3 "$here/train.py" --work "$work" --out "$out" "${args[@]}"
