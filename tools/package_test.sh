#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from a complete build,
# unpacked into a throw-away root, its programs run from there, and lintian.
#
#   tools/package_test.sh BUILD_DIR
set -euo pipefail
BUILD=$(readlink -f "$1")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/mirvel-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1 \
  || { cat "$WORK/cpack.log" >&2; fail "cpack"; }
DEB=$(ls "$WORK"/out/mirvel_*.deb)
echo "package: $(basename "$DEB")"
dpkg-deb --field "$DEB" Package Version Depends

ROOT="$WORK/root"
dpkg -x "$DEB" "$ROOT"
PROGRAMS="$ROOT/opt/mirvel"
for f in mirvel_btr kelpo mirvel kelpo.ini data/CV_data.dat data/postal_towns.dat data/DAT.FDB help/index.html; do
  [ -e "$PROGRAMS/$f" ] || fail "/opt/mirvel/$f is missing"
done
for f in usr/share/applications/mirvel-converter.desktop usr/share/applications/mirvel-kelpo.desktop \
         usr/share/icons/hicolor/64x64/apps/mirvel.png usr/share/icons/hicolor/64x64/apps/mirvel-kelpo.png \
         usr/share/doc/mirvel/copyright; do
  [ -e "$ROOT/$f" ] || fail "/$f is missing"
done
[ "$(readlink "$ROOT/usr/bin/mirvel")" = /opt/mirvel/mirvel ] || fail "/usr/bin/mirvel does not point at /opt/mirvel/mirvel"
# Every library the programs link is there on a machine with the package's dependencies.
for p in mirvel_btr kelpo mirvel; do
  if ldd "$PROGRAMS/$p" | grep -q "not found"; then ldd "$PROGRAMS/$p" >&2; fail "$p misses a library"; fi
done

# The installed programs with their defaults: no deployment settings from the
# caller's environment, a home and runtime directory of their own.
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
run_installed() {
  env -u MIRVEL_DATA_KEY -u MIRVEL_DATABASE_SERVER -u MIRVEL_DATABASE_PASSWORD -u MIRVEL_REGISTRY \
    -u FIREBIRD_LOCK HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" "$@"
}

run_installed "$PROGRAMS/mirvel" cvdata check "$PROGRAMS/data/CV_data.dat" >"$WORK/check.log" 2>&1 \
  || { cat "$WORK/check.log" >&2; fail "mirvel cvdata check on the installed data file"; }
tail -n 3 "$WORK/check.log"

# Start-up with the splash and the connection test on the installed work
# database, up to the main window; then the program ends as Exit ends it.
if ! run_installed QT_QPA_PLATFORM=offscreen MIRVEL_QUIT_AFTER_START=1 timeout 60 "$PROGRAMS/mirvel_btr" \
     >"$WORK/btr.log" 2>&1; then
  cat "$WORK/btr.log" >&2
  fail "mirvel_btr did not start up to its main window"
fi
grep -q "the main window is shown" "$WORK/btr.log" || { cat "$WORK/btr.log" >&2; fail "no main window"; }
echo "mirvel_btr: started up to the main window and ended"

# The update utility of an installed package refuses before it downloads: its
# program directory is root's. Seen as an ordinary user; the box it shows is
# left to the time limit.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$WORK"
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -u XDG_RUNTIME_DIR HOME=/nonexistent QT_QPA_PLATFORM=offscreen timeout 5 "$PROGRAMS/kelpo" \
    >"$WORK/kelpo.log" 2>&1 || true
  grep -q "に書き込めないため、アップデートできません" "$WORK/kelpo.log" \
    || { cat "$WORK/kelpo.log" >&2; fail "kelpo did not refuse the read-only program directory"; }
  echo "kelpo: refuses the read-only program directory"
fi

# lintian: no errors; warnings and notes are listed. (Overridden tags, from
# packaging/lintian-overrides, are not: shown, they would count as errors.)
lintian --fail-on error --display-info "$DEB" 2>&1 | tee "$WORK/lintian.log" \
  || fail "lintian reports errors"
echo "package test passed"
