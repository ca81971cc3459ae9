#!/usr/bin/env bash
# Pictures of the converter's windows on the demo data, taken under Xvfb:
# the main window after Open and Convert with a row selected, its context
# menu, the settings dialog, the edit dialog, the version dialog, and the
# list narrowed to its rows to check (also into the help pages).
#   tools/screenshots.sh BUILD_DIR [OUTPUT_DIR]   (default docs/screens)
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(readlink -f "$0")")")
OUT=${2:-$ROOT/docs/screens}
mkdir -p "$OUT"
OUT=$(readlink -f "$OUT")
DEMO=$(mktemp -d)
trap 'rm -rf "$DEMO"' EXIT
bash "$ROOT/tools/make-demo-data.sh" "$BUILD" "$DEMO" >/dev/null
export MIRVEL_REGISTRY="$DEMO/registry.reg"
export XDG_RUNTIME_DIR="$DEMO/xdg"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1024x768x24" \
  "$BUILD/bin/mirvel-screenshots" "$OUT" "$DEMO/CV_data.dat" "$DEMO/DAT.FDB"
cp "$OUT/filter.png" "$ROOT/converter/shell/help/filter.png"
