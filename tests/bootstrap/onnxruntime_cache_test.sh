#!/usr/bin/env bash
# The ONNX Runtime cache of scripts/fetch-onnxruntime.sh, offline: npm is a
# stand-in serving small local tarballs and the cache a scratch folder. A fetch
# killed halfway through unpacking leaves no cache folder, and the next run
# makes a complete one; a run with a matching stamp asks npm nothing; a stamp
# that does not match (missing, another version, a truncated file) makes the
# folder anew; a tarball that does not match its integrity is refused.
# Usage: onnxruntime_cache_test.sh <source folder>
set -euo pipefail
src=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fetch="$src/scripts/fetch-onnxruntime.sh"
source "$src/scripts/onnxruntime-packages.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sil-ort-cache.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export SIL_CACHE_DIR="$scratch/cache"
export FAKE_NPM_REGISTRY="$scratch/registry" FAKE_NPM_LOG="$scratch/npm.log"
cache="$SIL_CACHE_DIR/$ORT_CACHE_NAME"
mkdir -p "$SIL_CACHE_DIR/onnxruntime-1.30.0/lib" "$FAKE_NPM_REGISTRY" "$scratch/bin" "$scratch/slow"
echo "another clone's cache" >"$SIL_CACHE_DIR/onnxruntime-1.30.0/lib/libonnxruntime.so.1"
: >"$FAKE_NPM_LOG"
ln -s "$here/fake-npm" "$scratch/bin/npm"
ln -s "$here/slow-tar" "$scratch/slow/tar"

# The two packages, with the files the fetch takes from them where it looks.
node_pkg="$scratch/node/package"
mkdir -p "$node_pkg/bin/napi-v6/linux/x64"
head -c 300000 /dev/urandom >"$node_pkg/bin/napi-v6/linux/x64/libonnxruntime.so.1"
tar -czf "$FAKE_NPM_REGISTRY/${ORT_NODE_SPEC%@*}-${ORT_NODE_SPEC##*@}.tgz" -C "$scratch/node" package
headers="$scratch/headers/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
mkdir -p "$headers"
for h in onnxruntime_c_api.h onnxruntime_ep_c_api.h onnxruntime_cxx_api.h; do echo "// $h" >"$headers/$h"; done
tar -czf "$FAKE_NPM_REGISTRY/${ORT_HEADERS_SPEC%@*}-${ORT_HEADERS_SPEC##*@}.tgz" -C "$scratch/headers" package

npm_calls() { wc -l <"$FAKE_NPM_LOG"; }
run() { PATH="$scratch/bin:$PATH" bash "$fetch" >"$scratch/out" 2>&1; }
expect_complete() {
  for f in lib/libonnxruntime.so.1 include/onnxruntime_c_api.h include/onnxruntime_ep_c_api.h \
    include/onnxruntime_cxx_api.h silonnx.stamp; do
    [ -f "$cache/$f" ] || fail "$1: no $f in the cache"
  done
  cmp -s "$cache/lib/libonnxruntime.so.1" "$node_pkg/bin/napi-v6/linux/x64/libonnxruntime.so.1" \
    || fail "$1: the library differs from the package's"
  for spec in "$ORT_NODE_SPEC" "$ORT_HEADERS_SPEC"; do
    tgz="$FAKE_NPM_REGISTRY/${spec%@*}-${spec##*@}.tgz"
    line="package ${spec%@*} ${spec##*@} sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
    grep -qxF "$line" "$cache/silonnx.stamp" || fail "$1: the stamp lacks '$line'"
  done
  if compgen -G "$SIL_CACHE_DIR/.onnxruntime-*.partial" >/dev/null; then fail "$1: a partial folder is left"; fi
}

echo "== killed halfway through unpacking"
PATH="$scratch/slow:$scratch/bin:$PATH" REAL_TAR=$(command -v tar) SLOW_TAR_MARK="$scratch/unpacking" \
  setsid bash "$fetch" >"$scratch/killed.out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  [ -e "$scratch/unpacking" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -e "$scratch/unpacking" ] || fail "the fetch never reached its unpacking: $(cat "$scratch/killed.out")"
kill -KILL -- "-$pid"
wait "$pid" 2>/dev/null || true
pid=""
[ ! -e "$cache" ] || fail "an interrupted fetch left $cache"
compgen -G "$SIL_CACHE_DIR/.onnxruntime-*.partial" >/dev/null || fail "no partial folder: not killed mid-unpack"

echo "== the next run makes it complete"
run || fail "rerun: $(cat "$scratch/out")"
grep -q "fetching ONNX Runtime" "$scratch/out" || fail "rerun did not fetch: $(cat "$scratch/out")"
expect_complete "rerun"
[ "$(npm_calls)" -eq 2 ] || fail "expected 2 npm calls, got $(npm_calls)"

echo "== a matching stamp asks npm nothing"
run || fail "quick run: $(cat "$scratch/out")"
grep -q "ready" "$scratch/out" || fail "quick run: $(cat "$scratch/out")"
[ "$(npm_calls)" -eq 2 ] || fail "a run with a matching stamp called npm"

echo "== a stamp that does not match makes the folder anew"
spoil_missing() { rm "$cache/silonnx.stamp"; }
spoil_version() { sed -i "s/^package ${ORT_NODE_SPEC%@*} [^ ]*/package ${ORT_NODE_SPEC%@*} 0.0.1/" "$cache/silonnx.stamp"; }
spoil_truncated() { truncate -s 1000 "$cache/lib/libonnxruntime.so.1"; }
spoil_unstamped_folder() { rm -rf "$cache" && mkdir -p "$cache/lib" && cp "$node_pkg/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$cache/lib/"; }
for spoil in missing version truncated unstamped_folder; do
  before=$(npm_calls)
  "spoil_$spoil"
  run || fail "$spoil: $(cat "$scratch/out")"
  [ "$(npm_calls)" -eq $((before + 1)) ] || fail "$spoil: the folder was not made anew"
  expect_complete "$spoil"
done

echo "== a tarball that does not match its integrity is refused"
rm -rf "$cache"
if FAKE_NPM_BAD_INTEGRITY=1 run; then fail "a mismatching tarball was accepted"; fi
grep -q "does not match the integrity" "$scratch/out" || fail "no reason given: $(cat "$scratch/out")"
[ ! -e "$cache" ] || fail "a refused fetch left $cache"

[ "$(cat "$SIL_CACHE_DIR/onnxruntime-1.30.0/lib/libonnxruntime.so.1")" = "another clone's cache" ] \
  || fail "the older cache folder was touched"
echo "ok"
