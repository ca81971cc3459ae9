#!/usr/bin/env bash
# Usage: run.sh BUILD_DIR. Reads a 100,000-record customer master with Get
# First/Get Next (target >= 200,000 records/s) and updates 2,000 records with
# Get Equal + lock + Update (target >= 1,000 records/s). Every update is
# committed with SQLite synchronous=FULL in rollback-journal (DELETE) mode.
set -euo pipefail
BUILD=${1:?build directory}
echo "durability: RecordFileSync=${MIRVEL_RECORD_SYNC:-full} (rollback journal)"
exec "$BUILD/bin/bench_records" --benchmark_counters_tabular=true
