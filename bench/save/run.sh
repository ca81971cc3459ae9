#!/usr/bin/env bash
# Save of 50,000 rows of a national company's conversion (75,000 customers
# made from the real merger list) into its customer master: the checked
# backup and the write-back, with RecordFileSync as deployed (default full).
# Target: <= 10 s.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$BUILD/bin/data/DAT.FDB" "$work/DAT.FDB"
echo "durability: RecordFileSync=${MIRVEL_RECORD_SYNC:-full} (rollback journal)"
"$BUILD/bench/bench_save" "$MERGERS" "$work/DAT.FDB" "${MIRVEL_BENCH_CUSTOMERS:-75000}" 50000
