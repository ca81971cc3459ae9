#!/usr/bin/env bash
# Save of 50,000 rows of a national company's conversion (170,000 customers
# made by the sample from the lists in data/, converted with the program's
# data) into its customer master: the checked backup and the write-back, with
# RecordFileSync as deployed (default full).
# Target: <= 10 s.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$BUILD/bin/data/DAT.FDB" "$work/DAT.FDB"
echo "durability: RecordFileSync=${MIRVEL_RECORD_SYNC:-full} (rollback journal)"
"$BUILD/bench/bench_save" "$MERGERS" "${MIRVEL_POSTAL_TOWNS:-$ROOT/data/postal-towns/towns.tsv.gz}" \
  "$BUILD/bin/data/CV_data.dat" "$work/DAT.FDB" "${MIRVEL_BENCH_CUSTOMERS:-170000}" 50000
