#!/usr/bin/env bash
# Usage: run.sh BUILD_DIR. Reads a 100,000-record customer master with Get
# First/Get Next (target >= 200,000 records/s) and updates 2,000 records with
# Get Equal + lock + Update (target >= 1,000 records/s). Every update is
# committed with SQLite synchronous=FULL in rollback-journal (DELETE) mode.
# Also reads a registry file whose binary value runs over 150,000 and
# 1,000,000 continuation lines (target: the same MB/s at both sizes, and the
# larger in under 2 s: the reading is linear).
set -euo pipefail
BUILD=${1:?build directory}
echo "durability: RecordFileSync=${MIRVEL_RECORD_SYNC:-full} (rollback journal)"
exec "$BUILD/bin/bench_records" --benchmark_counters_tabular=true
