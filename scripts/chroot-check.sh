#!/usr/bin/env bash
# Runs the README's test command (`bash scripts/test.sh`) from a clean clone of
# one commit in a bare Debian 12 chroot given what a booted machine has, so the
# claim "works on a fresh machine" can be checked again by anyone with root:
#
#   sudo bash scripts/chroot-check.sh [options] [COMMIT] [-- COMMAND...]
#
#   COMMIT          what to clone (default HEAD of this clone; uncommitted
#                   changes are not part of it)
#   --root DIR      where the chroots live (default $SIL_CHROOT_DIR, else
#                   /var/tmp/silonnx-chroot): DIR/base is the bare system made
#                   once by `debootstrap --variant=minbase bookworm`, DIR/machine
#                   a fresh copy of it for each check, kept afterwards to look at
#   --reuse         keep DIR/machine from the last check (its packages and
#                   caches) instead of starting again from the bare system
#   --no-logind     /run without logind's folders, as in a container
#   --mirror URL    the Debian mirror (default $SIL_CHROOT_MIRROR, else
#                   http://deb.debian.org/debian; security updates from
#                   $SIL_CHROOT_SECURITY_MIRROR, else .../debian-security)
#   -- COMMAND...   run this in the clone instead of the test command
#
# The chroot gets /proc, /sys, the machine's /dev with a devpts and a /dev/shm
# of its own, a fresh /run (with /run/user and, unless --no-logind, the
# folders systemd-logind keeps: seats, sessions, users, inhibit), a machine id,
# /etc/hosts and the resolver configuration. Everything is mounted in a mount
# namespace of the check's own and unmounted at the end whatever happens; the
# command runs with a login environment of its own (none of the caller's
# variables), so nothing in the chroot reaches the machine's own audio server
# or D-Bus. Processes the check leaves running in the chroot are named and
# stopped by their PIDs. Exit status: the command's.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
root="${SIL_CHROOT_DIR:-/var/tmp/silonnx-chroot}"
mirror="${SIL_CHROOT_MIRROR:-http://deb.debian.org/debian}"
security="${SIL_CHROOT_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
reuse=0
logind=1
commit=HEAD
command=(bash scripts/test.sh)

fail() {
  echo "chroot-check: $*" >&2
  exit 2
}

# The second stage: runs inside the private mount namespace (see the end).
if [ "${1:-}" = --in-namespace ]; then
  in_namespace=1
  shift
fi

while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --reuse) reuse=1; shift ;;
    --no-logind) logind=0; shift ;;
    --) shift; [ $# -gt 0 ] || fail "no command after --"; command=("$@"); break ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) fail "unknown option $1 (--help lists them)" ;;
    *) commit=$1; shift ;;
  esac
done

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, mounts, chroot)"
base="$root/base"
machine="$root/machine"
clone=/root/SILonnxLib

if [ -z "${in_namespace:-}" ]; then
  for tool in debootstrap git unshare chroot flock; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is needed (apt-get install debootstrap git util-linux)"
  done
  hash=$(git -C "$repo" rev-parse --verify "$commit^{commit}") || fail "no commit $commit in $repo"
  mkdir -p "$root"

  # The bare system, made once and never run in: each check starts from a
  # copy. The stamp is written last, so an interrupted debootstrap is redone.
  if [ ! -f "$base/.silonnx-base" ]; then
    rm -rf "$base" "$base.partial"
    echo "chroot-check: debootstrap --variant=minbase bookworm from $mirror"
    debootstrap --variant=minbase bookworm "$base.partial" "$mirror" >"$root/debootstrap.log" 2>&1 ||
      { tail -n 20 "$root/debootstrap.log" >&2; fail "debootstrap failed (log: $root/debootstrap.log)"; }
    # What the installer leaves on a machine: every suite of the release, a
    # machine id, a host name and its hosts file.
    cat >"$base.partial/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$base.partial/etc/machine-id"
    echo >>"$base.partial/etc/machine-id"
    echo silonnx-check >"$base.partial/etc/hostname"
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tsilonnx-check\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
      >"$base.partial/etc/hosts"
    touch "$base.partial/.silonnx-base"
    mv -T "$base.partial" "$base"
  fi

  # One check at a time per folder, held until the check ends.
  exec 9>"$root/.lock"
  flock -n 9 || fail "another check is using $root"
  if [ "$reuse" -eq 0 ] || [ ! -d "$machine" ]; then
    rm -rf "$machine"
    cp -a "$base" "$machine"
  fi
  # The network of this machine as a booted one there would have it: its
  # resolver and its own certificate authorities (which a network that looks
  # into TLS needs trusted), taken in by ca-certificates when it is installed.
  cp /etc/resolv.conf "$machine/etc/resolv.conf"
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$machine/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$machine/usr/local/share/ca-certificates/"
    [ ! -x "$machine/usr/sbin/update-ca-certificates" ] || chroot "$machine" update-ca-certificates >/dev/null 2>&1
  fi

  # A clean clone of the commit alone: what is committed is what is tested.
  rm -rf "$machine$clone"
  git clone --quiet --no-hardlinks "$repo" "$machine$clone"
  git -C "$machine$clone" -c advice.detachedHead=false checkout --quiet "$hash"
  git -C "$machine$clone" remote remove origin
  echo "chroot-check: $hash in $machine$clone; logind's folders: $([ "$logind" -eq 1 ] && echo yes || echo no)"

  args=(--root "$root" --mirror "$mirror")
  [ "$reuse" -eq 1 ] && args+=(--reuse)
  [ "$logind" -eq 0 ] && args+=(--no-logind)
  exec unshare --mount --propagation private bash "$0" --in-namespace "${args[@]}" "$hash" -- "${command[@]}"
fi

# In the check's own mount namespace: nothing mounted here is seen outside it,
# and all of it is gone when its last process ends; it is unmounted in order
# on the way out all the same.
mounted=()
mount_at() {
  local target="$machine$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

cleanup() {
  local status=$? pid
  # Processes the command left behind in the chroot, by their PIDs.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$machine" ] || continue
    echo "chroot-check: stopping $pid left running in the chroot: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill "$pid" 2>/dev/null || true
  done
  sleep 1
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$machine" ] && kill -KILL "$pid" 2>/dev/null || true
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" || true
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_at /proc -t proc proc
mount_at /sys --rbind /sys
mount --make-rslave "$machine/sys"
# The machine's device nodes, with pseudo-terminals and shared memory of the
# chroot's own (a booted machine's /dev/shm: a tmpfs of half the memory).
mount_at /dev --bind /dev
mount_at /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
mount_at /dev/shm -t tmpfs -o nosuid,nodev,mode=1777 tmpfs
mount_at /run -t tmpfs -o nosuid,nodev,mode=0755 tmpfs
install -d -m 1777 "$machine/run/lock"
install -d -m 0755 "$machine/run/user"
if [ "$logind" -eq 1 ]; then
  for d in seats sessions users inhibit; do install -d -m 0755 "$machine/run/systemd/$d"; done
fi

echo "chroot-check: running '${command[*]}' in $machine$clone"
start=$SECONDS
set +e
chroot "$machine" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -lc 'cd "$1" && shift && exec "$@"' check "$clone" "${command[@]}" 9>&-
status=$?
set -e
elapsed=$((SECONDS - start))
printf 'chroot-check: exit status %d after %dm%02ds\n' "$status" $((elapsed / 60)) $((elapsed % 60))
exit "$status"
