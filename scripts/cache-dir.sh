# Sourced by the scripts: the folder outside the clone that keeps downloaded
# components (ONNX Runtime), exported so the build finds the same one.
export SIL_CACHE_DIR="${SIL_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/silonnx}"
