#!/usr/bin/env bash
# Runs the work-database benchmark; prints its figures. $1: the build directory.
set -euo pipefail
BUILD=${1:?build directory}
here=$(dirname "$(readlink -f "$0")")
data="$here/../../data/merged-town-names"
"$BUILD/bench/workdb/bench_workdb" "$BUILD/bin/data/DAT.FDB" "$data"
