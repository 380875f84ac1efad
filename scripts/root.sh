#!/usr/bin/env bash
# Runs a command in a root of another Debian suite, so that the program is built and its
# desktop suites run against the desktops, compilers and libraries that suite ships.
#
#   scripts/root.sh SUITE [COMMAND...]
#
# The root is made once, with debootstrap from this machine's own Debian archive, under
# $VELMAR_ROOTS/SUITE (default /var/cache/velmar-roots), and the project's packages are put
# in it with scripts/setup.sh each time (a dpkg query once they are there). COMMAND runs as
# root inside, in a private mount namespace, with this checkout at /src as its working
# directory. The default builds everything into build-SUITE/ of the checkout, runs the unit
# tests and the Wayland desktop suites; the exit status is the command's.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)

suite=${1:?usage: scripts/root.sh SUITE [COMMAND...]}
shift
roots=${VELMAR_ROOTS:-/var/cache/velmar-roots}
root="$roots/$suite"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# The archive this machine installs from: the first source of the main suite (not its
# security updates), read from the one-line and the deb822 source files alike.
host_mirror() {
  python3 - <<'PY'
import glob, re
candidates = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in open(path).read().split("\n\n"):
        fields = dict(re.findall(r"^(\w[\w-]*):\s*(.*)$", stanza, re.M))
        if "deb" in fields.get("Types", "").split() and "debian-security" not in fields.get("URIs", ""):
            candidates += [u for u in fields.get("URIs", "").split() if re.search(r"/debian/?$", u)]
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+/debian/?)\s", line)
        if m:
            candidates.append(m.group(1))
if not candidates:
    raise SystemExit("no Debian archive found in this machine's apt sources")
print(candidates[0])
PY
}

make_root() {
  if ! command -v debootstrap >/dev/null; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  local mirror script partial="$root.partial"
  mirror=$(host_mirror)
  # An older debootstrap has no script for a suite newer than itself; the unstable one
  # serves every suite after the stable release.
  script="/usr/share/debootstrap/scripts/$suite"
  [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
  echo "making a $suite root in $root from $mirror" >&2
  $SUDO rm -rf "$partial"
  $SUDO mkdir -p "$roots"
  $SUDO debootstrap --variant=minbase --include=ca-certificates "$suite" "$partial" "$mirror" "$script" >"$roots/$suite.debootstrap.log" 2>&1 \
    || { tail -n 20 "$roots/$suite.debootstrap.log" >&2; exit 1; }
  # The archive is a frozen snapshot whose Release files have expired.
  echo 'Acquire::Check-Valid-Until "false";' | $SUDO tee "$partial/etc/apt/apt.conf.d/99velmar-snapshot" >/dev/null
  echo "deb $mirror $suite main" | $SUDO tee "$partial/etc/apt/sources.list" >/dev/null
  # No service starts while packages are installed: the desktops are started by the tests.
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$partial/usr/sbin/policy-rc.d" >/dev/null
  $SUDO chmod 755 "$partial/usr/sbin/policy-rc.d"
  $SUDO mv "$partial" "$root"
}

$SUDO mkdir -p "$roots"
exec 9>"$roots/$suite.make.lock"
flock 9
[ -x "$root/usr/bin/apt-get" ] || make_root
flock -u 9

# The host's certificate authorities: npm inside reaches the registry through the same
# network as the host does.
$SUDO mkdir -p "$root/usr/local/share/ca-certificates"
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  $SUDO cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi
$SUDO cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

if [ $# -eq 0 ]; then
  set -- bash -c "
    set -euo pipefail
    export CCACHE_BASEDIR=/src
    cmake -S . -B build-$suite -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_WERROR=ON -DVELMAR_BENCH=OFF \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
    ninja -C build-$suite
    ctest --test-dir build-$suite --output-on-failure -j2 -L unit
    ctest --test-dir build-$suite --output-on-failure -R '^e2e_(wayland|gnome|kde)\$'
  "
fi

# Everything mounted here goes with the namespace when the command ends, whatever its end.
# Installing is done under a lock, so that several commands may use one root at once.
# shellcheck disable=SC2016
exec $SUDO unshare --mount --propagation private -- bash -c '
  set -euo pipefail
  root=$1 checkout=$2
  shift 2
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp" -o mode=1777
  # X servers refuse a socket folder that root does not own: made here, before any
  # desktop user could make it as their own.
  mkdir -m 1777 "$root/tmp/.X11-unix"
  mount -t tmpfs tmpfs "$root/run" -o mode=755
  mkdir -p "$root/src"
  mount --bind "$checkout" "$root/src"
  inside() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" CI="${CI:-}" LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
      bash -c "cd /src && exec \"\$@\"" bash "$@"
  }
  flock "$root.lock" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root \
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
    bash -c "update-ca-certificates >/dev/null 2>&1 || true; cd /src && bash scripts/setup.sh"
  inside "$@"
' bash "$root" "$checkout" "$@"
