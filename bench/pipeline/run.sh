#!/usr/bin/env bash
# The conversion through real record files and the embedded work database,
# with the whole real merger list as conversion data:
#   (a) a regional shop, 20,000 customers in one prefecture (target: run <= 3 s)
#   (b) a national company, 100,000 customers everywhere (target: run <= 60 s)
# Save of 2,000 rows (target <= 3 s); peak memory (target <= 200 MB).
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in "20000 愛知県" "100000"; do
  cp "$BUILD/bin/data/DAT.FDB" "$work/DAT.FDB"
  # shellcheck disable=SC2086
  "$BUILD/bench/bench_convert" "$MERGERS" "$work/DAT.FDB" $run
done
