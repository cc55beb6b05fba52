#!/usr/bin/env bash
# ONNX Runtime's shared library and C API headers, taken from two npm packages
# (never running their scripts) into $SIL_CACHE_DIR/<name after the packages>.
# They are unpacked into a temporary folder beside it and moved into place only
# when complete, with a stamp of the package versions and integrity hashes; a
# folder without a matching stamp is made again. With a matching stamp this only
# checks and returns. Runs one at a time per cache (a lock), as the cache is
# shared by every clone on the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cache-dir.sh"
source "$here/onnxruntime-packages.sh"

fail() {
  echo "bootstrap: $*" >&2
  exit 1
}
version_of() { echo "${1##*@}"; }
name_of() { echo "${1%@*}"; }
case "$ORT_CACHE_NAME" in
  *"$(version_of "$ORT_NODE_SPEC")"*"$(version_of "$ORT_HEADERS_SPEC")"*) ;;
  *) fail "the cache name $ORT_CACHE_NAME does not carry the versions of $ORT_NODE_SPEC and $ORT_HEADERS_SPEC" ;;
esac

ORT_DIR="$SIL_CACHE_DIR/$ORT_CACHE_NAME"
STAMP_NAME=silonnx.stamp
STAMP_LAYOUT="layout 1"  # what is unpacked where; a change makes every cache anew
LIBRARY=lib/libonnxruntime.so.1
HEADERS_IN_PACKAGE="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
# The C API header includes its siblings, so every header of the package is kept.
REQUIRED=("$LIBRARY" include/onnxruntime_c_api.h include/onnxruntime_ep_c_api.h)

# The stamp matches when it names this layout and exactly the wanted package
# versions, and every file it lists is there with its recorded size.
stamp_matches() {
  local stamp="$ORT_DIR/$STAMP_NAME" spec kind path size
  [ -f "$stamp" ] || return 1
  grep -qxF "$STAMP_LAYOUT" "$stamp" || return 1
  [ "$(grep -c '^package ' "$stamp")" -eq 2 ] || return 1
  for spec in "$ORT_NODE_SPEC" "$ORT_HEADERS_SPEC"; do
    grep -q "^package $(name_of "$spec") $(version_of "$spec") sha512-" "$stamp" || return 1
  done
  for path in "${REQUIRED[@]}"; do
    grep -q "^file $path " "$stamp" || return 1
  done
  while read -r kind path size; do
    [ "$kind" = file ] || continue
    [ -f "$ORT_DIR/$path" ] && [ "$(stat -c %s "$ORT_DIR/$path")" = "$size" ] || return 1
  done <"$stamp"
}

ready() { echo "bootstrap: ready (ONNX Runtime in $ORT_DIR)"; }

if stamp_matches; then
  ready
  exit 0
fi
for tool in npm node tar flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is needed to fetch ONNX Runtime"
done

mkdir -p "$SIL_CACHE_DIR"
exec 9>"$SIL_CACHE_DIR/.onnxruntime.lock"
if ! flock -n 9; then
  echo "bootstrap: waiting for another bootstrap to finish with $SIL_CACHE_DIR"
  flock -w 900 9 || fail "another bootstrap kept $SIL_CACHE_DIR/.onnxruntime.lock for 15 minutes"
fi
if stamp_matches; then  # made by the run we waited for
  ready
  exit 0
fi

# Under the lock nobody else unpacks: what is left is from interrupted runs.
rm -rf "$SIL_CACHE_DIR"/.onnxruntime-*.partial
work=$(mktemp -d "$SIL_CACHE_DIR/.onnxruntime-XXXXXX.partial")
trap 'rm -rf "$work"' EXIT
if [ -e "$ORT_DIR" ]; then
  echo "bootstrap: $ORT_DIR has no matching $STAMP_NAME; making it again"
else
  echo "bootstrap: fetching ONNX Runtime into $ORT_DIR"
fi

(cd "$work" && npm pack --json --ignore-scripts --loglevel=error "$ORT_NODE_SPEC" "$ORT_HEADERS_SPEC" >pack.json) \
  || fail "npm pack $ORT_NODE_SPEC $ORT_HEADERS_SPEC failed"
packed=$(cd "$work" && node "$here/npm-packed.js" pack.json "$ORT_NODE_SPEC" "$ORT_HEADERS_SPEC") \
  || fail "npm's tarballs did not check out"
tarball_of() { awk -v n="$(name_of "$1")" '$1 == n { print $4 }' <<<"$packed"; }

tree="$work/tree"
mkdir -p "$tree/lib" "$tree/include" "$work/node" "$work/headers"
tar -xzf "$work/$(tarball_of "$ORT_NODE_SPEC")" -C "$work/node" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
mv "$work/node/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$tree/$LIBRARY"
tar -xzf "$work/$(tarball_of "$ORT_HEADERS_SPEC")" -C "$work/headers" "$HEADERS_IN_PACKAGE"
mv "$work/headers/$HEADERS_IN_PACKAGE"/*.h "$tree/include/"
for path in "${REQUIRED[@]}"; do
  [ -f "$tree/$path" ] || fail "the packages hold no $path"
done

{
  echo "# ONNX Runtime as scripts/fetch-onnxruntime.sh unpacked it; written last, so this folder is complete."
  echo "$STAMP_LAYOUT"
  awk '{ print "package", $1, $2, $3 }' <<<"$packed"
  (cd "$tree" && find lib include -type f -printf 'file %p %s\n' | LC_ALL=C sort)
} >"$tree/$STAMP_NAME"

# A folder without a matching stamp goes aside first (removed with the rest of
# the work folder); the new one takes its name in one rename.
if [ -e "$ORT_DIR" ]; then mv -T "$ORT_DIR" "$work/stale"; fi
mv -T "$tree" "$ORT_DIR"
ready
