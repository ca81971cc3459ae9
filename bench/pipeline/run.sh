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
#     1,000,000 customers (MIRVEL_BENCH_MILLION=1) target <= 30 s, <= 800 MB
#   each beside `mirvel rewrite` of the same addresses in memory, timed in the
#   same run: the whole convert at most 3 times that (20,000 to 300,000).
#   the sample's customers (mirvel-sample), 100,000, with its own conversion
#   data, as measured before the company masters existed.
# Keep the results of a run with MIRVEL_BENCH_KEEP=DIR (jsonl per master), to
# compare two builds.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}
POSTAL=${MIRVEL_POSTAL_TOWNS:-$ROOT/data/postal-towns/towns.tsv.gz}
run() {
  local seconds=$1 mb=$2 ratio=$3
  shift 3
  MIRVEL_BENCH_TARGET_SECONDS=$seconds MIRVEL_BENCH_TARGET_MB=$mb MIRVEL_BENCH_TARGET_RATIO=$ratio \
    "$BUILD/bench/bench_convert" "$@" -- \
    "$MERGERS" "$POSTAL" "$BUILD/bin/data/DAT.FDB" "$BUILD/bin/data/CV_data.dat" "$BUILD/bin/mirvel"
}
run 1 0 3 company 20000 愛知県
run 0.8 0 3 company 20000 新潟県
run 2.5 0 3 company 100000
run 2.5 0 3 company-one-line 100000
run 8 400 3 company 300000
run 0 0 0 sample 100000
if [ "${MIRVEL_BENCH_MILLION:-0}" = 1 ]; then
  run 30 800 0 company 1000000
fi
