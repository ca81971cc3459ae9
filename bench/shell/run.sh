#!/usr/bin/env bash
# The main window under long work, offscreen: a log line rewritten per record
# and rows added to the result list, each with the messages let run.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
export XDG_RUNTIME_DIR
"$BUILD/bench/bench_window" --benchmark_min_time=0.5 2>/dev/null

# The regional conversion through the window against `mirvel convert` (target: at most 1.1 times).
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench_window_convert" "${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}" \
  "${MIRVEL_POSTAL_TOWNS:-$ROOT/data/postal-towns/towns.tsv.gz}" "$BUILD/bin/data/DAT.FDB" \
  "$BUILD/bin/data/CV_data.dat" "$BUILD/bin/mirvel"

# Reviewing a national company's run: 100,000 rows filtered and searched (target: each within 0.1 s).
QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench_review_list" "${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}" \
  "${MIRVEL_POSTAL_TOWNS:-$ROOT/data/postal-towns/towns.tsv.gz}"
