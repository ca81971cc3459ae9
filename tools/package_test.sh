#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from a complete build,
# unpacked into a throw-away root, its programs run from there, and lintian.
#
# As root, on a machine where dpkg knows no mirvel, the package is then
# installed for real, used by a member of its group and purged (the machine
# is left as it was found).
#
#   tools/package_test.sh BUILD_DIR
set -euo pipefail
BUILD=$(readlink -f "$1")
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/mirvel-package.XXXXXX")
INSTALLED=0
cleanup() {
  if [ "$INSTALLED" = 1 ]; then dpkg --purge mirvel >/dev/null 2>&1 || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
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
for f in usr/share/applications/mirvel-converter.desktop usr/share/icons/hicolor/64x64/apps/mirvel.png \
         usr/share/doc/mirvel/copyright; do
  [ -e "$ROOT/$f" ] || fail "/$f is missing"
done
# The update utility has no menu entry: an installed program is updated by the next package.
[ ! -e "$ROOT/usr/share/applications/mirvel-kelpo.desktop" ] || fail "the package has a menu entry for kelpo"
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

# One version: the package's (less its release), mirvel's and kelpo's.
VERSION=$(dpkg-deb --field "$DEB" Version)
[ "$(run_installed "$PROGRAMS/mirvel" --version)" = "mirvel ${VERSION%-*}" ] \
  || fail "mirvel --version says $("$PROGRAMS/mirvel" --version), the package $VERSION"
[ "$(run_installed QT_QPA_PLATFORM=offscreen "$PROGRAMS/kelpo" --version)" = "kelpo ${VERSION%-*}" ] \
  || fail "kelpo --version differs from the package's $VERSION"
echo "version: ${VERSION%-*} (package $VERSION)"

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

# The package installed (as root, where dpkg knows no mirvel yet), used by a
# member of the group mirvel, removed and purged. One test at a time on the machine.
installed_test() {
  exec 9>/tmp/mirvel-package-install.lock
  flock -w 900 9 || fail "another package test holds the installation"
  dpkg-query -W mirvel >/dev/null 2>&1 && { echo "SKIP installation: dpkg knows a mirvel already"; return 0; }
  INSTALLED=1
  dpkg -i "$DEB" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; fail "dpkg -i"; }
  local gid; gid=$(getent group mirvel | cut -d: -f3)
  [ -n "$gid" ] || fail "the package made no group mirvel"
  [ "$(stat -c %G:%a /opt/mirvel/data)" = mirvel:2775 ] || fail "data/ is $(stat -c %G:%a /opt/mirvel/data)"

  # A user of the converter: not root, a member of mirvel only, a home of their own.
  local home="$WORK/member"
  mkdir -p "$home/products"
  chown -R nobody "$home"
  chmod 755 "$WORK"
  member() {
    ( cd "$home" && setpriv --reuid=nobody --regid=nogroup --groups="$gid" \
        env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$@" )
  }

  # Every command finds the shipped data without being told.
  member mirvel --help >"$WORK/help.log" || fail "mirvel --help"
  grep -q "conversion data  /opt/mirvel/data/CV_data.dat" "$WORK/help.log" || { cat "$WORK/help.log" >&2; fail "--help names no data file"; }
  member mirvel cvdata check >"$WORK/member-check.log" 2>&1 || { cat "$WORK/member-check.log" >&2; fail "cvdata check"; }
  printf 'A1\t山田\t愛知県北設楽郡稲武町大字黒田１\n' | member mirvel rewrite --format jsonl >"$WORK/rewrite.log" 2>&1 \
    || { cat "$WORK/rewrite.log" >&2; fail "rewrite without --conversion-data"; }
  grep -q "豊田市" "$WORK/rewrite.log" || { cat "$WORK/rewrite.log" >&2; fail "rewrite converted nothing"; }

  # No registry file: the data folder chosen once, then found again; the run
  # writes the shared work database and leaves its run lock beside it.
  member mirvel records create --layout kokm products/Kokm.Btr >/dev/null || fail "records create"
  member mirvel records import --layout kokm products/Kokm.Btr <"$SOURCE/tools/windows/customers.tsv" >/dev/null \
    || fail "records import"
  member mirvel convert --format jsonl >"$WORK/convert0.log" 2>&1 && fail "convert without a data folder succeeded"
  grep -q "データフォルダーが設定されていません" "$WORK/convert0.log" || { cat "$WORK/convert0.log" >&2; fail "no word where it looked"; }
  member mirvel convert --data-folder products --format jsonl >"$WORK/convert1.log" 2>&1 \
    || { cat "$WORK/convert1.log" >&2; fail "convert --data-folder"; }
  member mirvel convert --format jsonl >"$WORK/convert2.log" 2>&1 || { cat "$WORK/convert2.log" >&2; fail "convert with the kept folder"; }
  [ -s "$WORK/convert2.log" ] && grep -q '"row"' "$WORK/convert2.log" || { cat "$WORK/convert2.log" >&2; fail "convert listed no row"; }
  [ -e /opt/mirvel/data/DAT.FDB.run ] || fail "the run left no lock (the purge test would prove nothing)"
  [ ! -e "$home/.config/mirvel/registry.reg" ] || fail "a registry file was written"
  grep -q "^DataFolder" "$home/.config/mirvel/settings.ini" || fail "the chosen folder was not kept"

  # The window starts for the member, without an update entry; kelpo refuses.
  member QT_QPA_PLATFORM=offscreen MIRVEL_QUIT_AFTER_START=1 timeout 60 /opt/mirvel/mirvel_btr >"$WORK/member-btr.log" 2>&1 \
    || { cat "$WORK/member-btr.log" >&2; fail "mirvel_btr as a member of mirvel"; }
  grep -q "no update entry" "$WORK/member-btr.log" || { cat "$WORK/member-btr.log" >&2; fail "the update entry is offered"; }
  member QT_QPA_PLATFORM=offscreen timeout 5 /opt/mirvel/kelpo >"$WORK/member-kelpo.log" 2>&1 || true
  grep -q "に書き込めないため、アップデートできません" "$WORK/member-kelpo.log" \
    || { cat "$WORK/member-kelpo.log" >&2; fail "kelpo did not refuse the package's folder"; }

  # A copy of the work database a user made. remove takes the run lock and
  # leaves the copy; purge takes everything and the group, and says what it keeps.
  member cp /opt/mirvel/data/DAT.FDB /opt/mirvel/data/DAT-copy.FDB || fail "a member cannot write data/"
  dpkg --remove mirvel >"$WORK/remove.log" 2>&1 || { cat "$WORK/remove.log" >&2; fail "dpkg --remove"; }
  [ "$(ls -A /opt/mirvel/data)" = DAT-copy.FDB ] || fail "after remove data/ holds: $(ls -A /opt/mirvel/data | tr '\n' ' ')"
  dpkg --purge mirvel >"$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log" >&2; fail "dpkg --purge"; }
  INSTALLED=0
  [ ! -e /opt/mirvel ] || fail "purge left $(find /opt/mirvel | tr '\n' ' ')"
  ! getent group mirvel >/dev/null || fail "purge left the group mirvel"
  grep -q "are kept" "$WORK/purge.log" || { cat "$WORK/purge.log" >&2; fail "purge does not say what it keeps"; }
  [ -e "$home/.config/mirvel/settings.ini" ] || fail "purge took a user's settings"
  echo "installed: a member of mirvel converts, rewrites and checks with the shipped data; purge leaves nothing"
}
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v flock >/dev/null; then
  installed_test
else
  echo "SKIP installation: needs root"
fi

# lintian: no errors; warnings and notes are listed. (Overridden tags, from
# packaging/lintian-overrides, are not: shown, they would count as errors.)
lintian --fail-on error --display-info "$DEB" 2>&1 | tee "$WORK/lintian.log" \
  || fail "lintian reports errors"
echo "package test passed"
