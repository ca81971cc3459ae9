#!/usr/bin/env bash
# The Windows builds of mirvel, cross-compiled with Debian's mingw-w64:
#   x86_64  built with its tests, which run under 64-bit Wine (test)
#   i686    the release for the usual 32-bit record manager; these machines run
#           no 32-bit code, so it is compiled and its imports and exports checked
# Output: build-windows/<arch>/bin/ (mirvel.exe, data/CV_data.dat, data/postal_towns.dat) and
# build-windows/mirvel-windows-<arch>.zip.
#
#   tools/windows-build.sh HOST_BUILD build   the two builds, checks and zips
#   tools/windows-build.sh HOST_BUILD test    and the x86-64 tests under Wine
#
# HOST_BUILD is the Linux build of this checkout: the Windows build delivers
# its data/CV_data.dat and the tests compare mirvel's output with its own.
#
# SQLite: no Debian package ships the amalgamation sqlite3.c, so it is made
# from Debian's source package (needs a deb-src line, which `./run windows`
# adds as /etc/apt/sources.list.d/mirvel-deb-src.sources):
#   apt-get source sqlite3 && cd sqlite3-* && ./configure && make sqlite3.c
# and kept in build-windows/sqlite/ for the next builds.
set -euo pipefail
ROOT=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
OUT=${MIRVEL_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
HOST=$(cd "${1:?usage: windows-build.sh HOST_BUILD build|test}" && pwd)
MODE=${2:-build}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$OUT"

amalgamation() {
  local dir=$OUT/sqlite
  [ -f "$dir/sqlite3.c" ] && [ -f "$dir/sqlite3.h" ] && return 0
  echo "making the SQLite amalgamation from Debian's source package" >&2
  local work=$OUT/sqlite-source
  rm -rf "$work" && mkdir -p "$work"
  ( cd "$work" && apt-get source -q sqlite3 >/dev/null )
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)
  [ -n "$src" ] || { echo "apt-get source sqlite3 gave no source tree" >&2; return 1; }
  mkdir -p "$src/bld"
  ( cd "$src/bld" && ../configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null )
  mkdir -p "$dir"
  cp "$src/bld/sqlite3.c" "$src/bld/sqlite3.h" "$dir/"
  rm -rf "$work"
}

configure_and_build() {
  local arch=$1; shift
  cmake -S "$ROOT" -B "$OUT/$arch" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DMIRVEL_WINDOWS_ARCH="$arch" \
    -DMIRVEL_SQLITE_DIR="$OUT/sqlite" -DMIRVEL_HOST_BUILD="$HOST" >/dev/null
  cmake --build "$OUT/$arch" -j "$JOBS" "$@"
}

# The program and the test library import only the system's own libraries
# (static runtimes; the record manager is loaded at run time, never imported),
# and the library exports BTRCALL under that exact name.
check_binaries() {
  local arch=$1 dir=$OUT/$1 objdump=$1-w64-mingw32-objdump status=0 f dll
  for f in "$dir/bin/mirvel.exe" "$dir/record-manager-dll/WBTRV32.DLL"; do
    while read -r dll; do
      case "${dll,,}" in
        kernel32.dll|advapi32.dll|msvcrt.dll|user32.dll|shell32.dll|api-ms-win-crt-*.dll) ;;
        *) echo "$arch: $(basename "$f") imports $dll, which is not the system's own" >&2; status=1 ;;
      esac
    done < <("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p')
  done
  local exports
  exports=$("$objdump" -p "$dir/record-manager-dll/WBTRV32.DLL" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
            | awk 'NR > 1 && NF { print $NF }')
  if [ "$exports" != "BTRCALL" ]; then
    echo "$arch: WBTRV32.DLL exports \"$exports\", not exactly BTRCALL" >&2
    status=1
  fi
  [ $status = 0 ] && echo "$arch: imports and exports checked" >&2
  return $status
}

package() {
  local arch=$1 zip=$OUT/mirvel-windows-$1.zip
  rm -f "$zip"
  ( cd "$OUT/$arch/bin" && zip -q -r "$zip" mirvel.exe data )
  echo "$zip" >&2
}

run_tests() {
  local dir=$OUT/x86_64 prefix=$OUT/x86_64/wine status=0
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  # The prefix is set up, and Wine done with it, before any test starts: a
  # new prefix's first start goes on in the background (its services, the
  # registry written out) after wineboot returns, and a test program started
  # into that fails at once without a word. wineserver -w waits until that
  # server has ended; a failed set-up stops the run, saying what Wine said.
  mkdir -p "$prefix"
  trap '/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true' EXIT
  if ! /usr/lib/wine/wine64 wineboot --init </dev/null >"$dir/wineboot.log" 2>&1; then
    echo "Wine could not set up the prefix $prefix:" >&2
    cat "$dir/wineboot.log" >&2
    return 1
  fi
  /usr/lib/wine/wineserver64 -w
  # One wine server for the whole run, else every program start costs seconds.
  # It is ended however the run ends. Its services are started here, with
  # their output going nowhere: started by a test program they would inherit
  # its standard output, and CTest would wait for them to close it.
  /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
  /usr/lib/wine/wine64 wineboot </dev/null >>"$dir/wineboot.log" 2>&1 || true
  ( cd "$dir" && ctest --output-on-failure -j "$JOBS" ) || status=1
  return $status
}

amalgamation
configure_and_build x86_64
configure_and_build i686 --target mirvel mirvel_conversion_data wbtrv32_test
status=0
for arch in x86_64 i686; do
  check_binaries "$arch" || status=1
  package "$arch"
done
if [ "$MODE" = test ]; then
  run_tests || status=1
fi
exit $status
