#!/usr/bin/env bash
# A clone of the repository alone in an empty folder builds the program's
# conversion data from the lists it carries: nothing beside the checkout is
# read. Builds only the targets that make data/CV_data.dat, not the whole tree.
#   standalone_checkout_test.sh SOURCE_DIR
# Exit 77 (skipped) when SOURCE_DIR is no git checkout.
set -euo pipefail
SOURCE=$(readlink -f "${1:?source directory}")
git -C "$SOURCE" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git clone -q --no-hardlinks "$SOURCE" "$tmp/mirvel"
cd "$tmp/mirvel"
echo "cloned $(git rev-parse --short HEAD) into $tmp/mirvel"

# No path of the build, the scripts, the tools or the benchmarks climbs out of
# the checkout.
climbing='\.\./shared|\.\./\.\./\.\./'
if grep -nE "$climbing" run CMakeLists.txt \
  || grep -rnE "$climbing" --include=CMakeLists.txt --include='*.cmake' --include='*.sh' --include='*.cpp' \
       --include='*.h' --include='*.py' --exclude=standalone_checkout_test.sh cmake tools bench; then
  echo "FAIL: paths above climb out of the checkout" >&2
  exit 1
fi

# ccache (when the caller uses it) finds the objects of an earlier build of
# the same sources under another root.
export CCACHE_BASEDIR="$tmp/mirvel"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target mirvel_conversion_data >"$tmp/build.log" 2>&1 \
  || { tail -n 40 "$tmp/build.log"; echo "FAIL: the data file target does not build" >&2; exit 1; }
grep -E "^(wrote|[0-9]+ of [0-9]+ mergers)" "$tmp/build.log"

data=build/bin/data/CV_data.dat
[ -s "$data" ] || { echo "FAIL: no $data" >&2; exit 1; }
build/bin/mirvel cvdata check "$data"
build/bin/mirvel cvdata unpack "$data" "$tmp/plain.txt"
head -n 1 "$tmp/plain.txt" | iconv -f CP932 -t UTF-8 | grep -q '市町村合併' \
  || { echo "FAIL: the header names no merger data" >&2; exit 1; }
if iconv -f CP932 -t UTF-8 "$tmp/plain.txt" | grep -q '見本'; then
  echo "FAIL: the delivered data is the sample" >&2
  exit 1
fi
echo "the clone alone made $data"
