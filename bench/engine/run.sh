#!/usr/bin/env bash
# The engine's figures: the rewriting of one candidate (Google Benchmark), and
# `mirvel rewrite` of 100,000 addresses against the whole real merger list
# (about 1,800 rule blocks). Target for the latter: under 5 s.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$BUILD/bench/bench_rewrite" --benchmark_min_time=0.2

"$BUILD/bin/mirvel-sample" rules --mergers "$MERGERS" --out "$work/cv.dat"
"$BUILD/bin/mirvel-sample" addresses --mergers "$MERGERS" --count 100000 --out "$work/addresses.tsv"
rules=$(grep -vc -e '^#' -e '^//' <(iconv -f CP932 -t UTF-8 <("$BUILD/bin/mirvel" cvdata unpack "$work/cv.dat" /dev/stdout)) || true)
TIMEFORMAT='%R %U %S'
{ time "$BUILD/bin/mirvel" rewrite --conversion-data "$work/cv.dat" --format jsonl <"$work/addresses.tsv" \
    2>/dev/null >"$work/rows.jsonl"; } 2>"$work/time"
read -r real user sys <"$work/time"
printf 'mirvel rewrite: 100000 addresses, %s rule lines, %s rows listed: %s s elapsed (%s s user, %s s system)\n' \
  "$rules" "$(wc -l <"$work/rows.jsonl")" "$real" "$user" "$sys"
