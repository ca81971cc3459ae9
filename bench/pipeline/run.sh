#!/usr/bin/env bash
# The conversion of whole customer masters through real record files and the
# embedded work database, each printed with its stage breakdown and the whole
# `mirvel convert --format jsonl` run (process start to exit) beside its target:
#   company masters (every prefecture or one, real old municipality names,
#   prefecture written, two address lines, about 56 % of rows changed) with
#   the program's conversion data data/CV_data.dat:
#     regional shop, 20,000 customers in 愛知県     target <= 1 s
#     national company, 100,000 customers          target <= 5 s
#     the same with the whole address on line 1 where it fits (the new,
#     longer names wrap into line 2: where they break is printed)
#     300,000 customers                            target <= 15 s, <= 400 MB
#     1,000,000 customers (MIRVEL_BENCH_MILLION=1; several minutes)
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
  local seconds=$1 mb=$2
  shift 2
  MIRVEL_BENCH_TARGET_SECONDS=$seconds MIRVEL_BENCH_TARGET_MB=$mb "$BUILD/bench/bench_convert" "$@" -- \
    "$MERGERS" "$POSTAL" "$BUILD/bin/data/DAT.FDB" "$BUILD/bin/data/CV_data.dat" "$BUILD/bin/mirvel"
}
run 1 0 company 20000 愛知県
run 5 0 company 100000
run 5 0 company-one-line 100000
run 15 400 company 300000
run 0 0 sample 100000
if [ "${MIRVEL_BENCH_MILLION:-0}" = 1 ]; then
  run 0 0 company 1000000
fi
