#!/usr/bin/env bash
# The conversion of whole customer masters through real record files and the
# embedded work database, each printed with its stage breakdown and the whole
# `mirvel convert --format jsonl` run (process start to exit) beside its target:
#   company masters (every prefecture or one, real old municipality names,
#   prefecture written, two address lines, about 56 % of rows changed) with
#   the program's conversion data data/CV_data.dat:
#     regional shop, 20,000 customers in 愛知県     target <= 1 s
#     regional shop, 20,000 customers in 新潟県     target <= 0.8 s
#       (the prefecture with the most mergers: the most rows changed)
#     national company, 100,000 customers          target <= 2.5 s
#     the same with the whole address on line 1 where it fits (the new,
#     longer names wrap into line 2: where they break is printed)
#     300,000 customers                            target <= 8 s, <= 400 MB
#     1,000,000 customers (MIRVEL_BENCH_MILLION=1) target <= 30 s, <= 800 MB,
#       and its time and memory against 300,000's: no more than the rows
#   each beside `mirvel rewrite` of the same addresses in memory, timed in the
#   same run: the whole convert at most 3 times that (20,000 to 300,000);
#   `mirvel convert` runs twice on one work database (the second finds it as
#   the first left it at close), and the slower of the two counts.
#   the sample's customers (mirvel-sample), 100,000, with its own conversion
#   data, as measured before the company masters existed.
# Keep the results of a run with MIRVEL_BENCH_KEEP=DIR (jsonl per master), to
# compare two builds.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}
POSTAL=${MIRVEL_POSTAL_TOWNS:-$ROOT/data/postal-towns/towns.tsv.gz}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run() {
  local seconds=$1 mb=$2 ratio=$3
  shift 3
  MIRVEL_BENCH_TARGET_SECONDS=$seconds MIRVEL_BENCH_TARGET_MB=$mb MIRVEL_BENCH_TARGET_RATIO=$ratio \
    "$BUILD/bench/bench_convert" "$@" -- \
    "$MERGERS" "$POSTAL" "$BUILD/bin/data/DAT.FDB" "$BUILD/bin/data/CV_data.dat" "$BUILD/bin/mirvel" | tee -a "$out"
}
# Of a company master: the slower `mirvel convert` and its peak memory, and
# the rewrite of the same bench run: "SECONDS MB REWRITE_SECONDS".
slower() {
  awk -v master="$1" '
    /^[a-z].* master, / { this = ($1 == "company" && $2 == "master," && $3 == master) }
    this && /mirvel (convert|rewrite) --format jsonl/ {
      s = ""; m = ""
      for (i = 1; i <= NF; i++) {
        if ($i == "s" && s == "") s = $(i - 1)
        if ($i == "MB" && $(i - 2) == "memory") m = $(i - 1)
      }
      if ($0 ~ /rewrite/) rewrite = s
      else if (s + 0 > best) { best = s + 0; mb = m }
    }
    END { print best, mb, rewrite }' "$out"
}
run 1 0 3 company 20000 愛知県
run 0.8 0 3 company 20000 新潟県
run 2.5 0 3 company 100000
run 2.5 0 3 company-one-line 100000
run 8 400 3 company 300000
run 0 0 0 sample 100000
if [ "${MIRVEL_BENCH_MILLION:-0}" = 1 ]; then
  run 30 800 0 company 1000000
  read -r s3 m3 r3 < <(slower 300000)
  read -r s10 m10 r10 < <(slower 1000000)
  # The machine's speed may drift between the two masters: the rewrite of
  # each, timed beside it, shows how much.
  awk -v s3="$s3" -v m3="$m3" -v r3="$r3" -v s10="$s10" -v m10="$m10" -v r10="$r10" 'BEGIN {
    printf "from 300,000 to 1,000,000 customers (3.33 times the rows): %.2f times the time, %.2f times the memory (target: no more than the rows); mirvel rewrite beside them: %.2f times\n", s10 / s3, m10 / m3, r10 / r3 }'
fi
