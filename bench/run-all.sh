#!/usr/bin/env bash
# Runs every benchmark folder's run.sh with the build directory; each prints its figures.
set -euo pipefail
BUILD=${1:?build directory}
here=$(dirname "$(readlink -f "$0")")
for script in "$here"/*/run.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$BUILD"
done
