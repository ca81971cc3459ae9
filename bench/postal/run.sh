#!/usr/bin/env bash
# Today's postal list as a second opinion on converted addresses, measured on
# its own areas written the old way (bench_postal_check.cpp): flagged share of
# the rows converted as the list writes them (target <= 0.5 %), and the rows
# whose old town's name the rules dropped, flagged with today's form offered.
# Then the reading of the list itself (bench_postal_read.cpp): target for the
# first read of a run, the list dropped again, under 20 ms.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
"$BUILD/bench/bench_postal_check" "${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}" \
  "${MIRVEL_POSTAL_TOWNS:-$ROOT/data/postal-towns/towns.tsv.gz}" \
  "$BUILD/bin/data/CV_data.dat" "$BUILD/bin/data/postal_towns.dat"
"$BUILD/bench/bench_postal_read" "$BUILD/bin/data/postal_towns.dat" --benchmark_min_time=0.2
