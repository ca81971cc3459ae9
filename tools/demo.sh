#!/usr/bin/env bash
# The main job on demo data: makes the demo folder (tools/make-demo-data.sh),
# then converts it. With a display, the converter's window opens on it;
# otherwise (or with --headless) `mirvel convert` prints the result list.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
shift
ROOT=$(dirname "$(dirname "$(readlink -f "$0")")")
DEMO=${MIRVEL_DEMO_DIR:-$ROOT/demo}
BIN=$BUILD/bin
bash "$ROOT/tools/make-demo-data.sh" "$BUILD" "$DEMO"

export MIRVEL_REGISTRY="$DEMO/registry.reg"
echo "== demo data in $DEMO"
"$BIN/mirvel" registry show
if [ "${1:-}" != "--headless" ] && [ -n "${DISPLAY:-}" ] && [ -x "$BIN/mirvel_btr" ]; then
  # The window reads the conversion data delivered beside it (the same merger list).
  exec "$BIN/mirvel_btr"
fi
echo "== mirvel convert (愛知県 assumed for addresses without a prefecture)"
exec "$BIN/mirvel" convert --conversion-data "$DEMO/CV_data.dat" --work-database "$DEMO/DAT.FDB" \
  --default-prefecture 愛知県
