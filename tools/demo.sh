#!/usr/bin/env bash
# The main job on demo data: builds the demo folder (conversion data from the
# real merger list, sample customers of one prefecture) and converts it.
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(readlink -f "$0")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/../shared/data/merged-town-names}
DEMO=${MIRVEL_DEMO_DIR:-$ROOT/demo}
mkdir -p "$DEMO"

cat >"$DEMO/README.md" <<'TXT'
Demo data, made by ./run demo. The conversion data and the addresses are built
from the list of municipal mergers 2003-2019 taken from the postal change lists,
as collected in the public merged-town-names data set (MIT licence).
TXT
"$BUILD/bin/mirvel-sample" rules --mergers "$MERGERS" --out "$DEMO/CV_data.dat"
"$BUILD/bin/mirvel-sample" addresses --mergers "$MERGERS" --count 40 --prefecture 愛知県 --seed 7 \
  --out "$DEMO/customers.tsv"

echo "== conversion data: $DEMO/CV_data.dat"
"$BUILD/bin/mirvel" cvdata check "$DEMO/CV_data.dat" | tail -1
echo "== customers: $DEMO/customers.tsv ($(wc -l <"$DEMO/customers.tsv") addresses in 愛知県)"
echo "== result rows"
"$BUILD/bin/mirvel" rewrite --conversion-data "$DEMO/CV_data.dat" --default-prefecture 愛知県 \
  <"$DEMO/customers.tsv" 2>/dev/null
