#!/usr/bin/env bash
# Makes the demo folder (not in your home configuration): a product data
# directory with a customer master of 300 customers in 愛知県 (mirvel-sample:
# today's addresses and, about three in ten, pre-merger ones), a registry file
# that points the converter at it, the program's conversion data (made by
# `mirvel cvdata build` from the lists in data/), and a work database of its own.
#   tools/make-demo-data.sh BUILD_DIR [DEMO_DIR]
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(readlink -f "$0")")")
MERGERS=${MIRVEL_MERGERS:-$ROOT/data/merged-town-names}
DEMO=${2:-${MIRVEL_DEMO_DIR:-$ROOT/demo}}
BIN=$BUILD/bin

rm -rf "$DEMO"
mkdir -p "$DEMO/torvi/data"
cat >"$DEMO/README.md" <<'TXT'
Demo data, made by ./run demo: torvi/data/Kokm.Btr (a customer master of a
car-repair shop in 愛知県, made by mirvel-sample), registry.reg (the
product's registry entry), CV_data.dat (the program's conversion data,
data/CV_data.dat of the build). Most customers live at today's addresses
(Japan Post's postal code data, see data/postal-towns/README.md); about
three in ten at an address of a municipality that a merger of 2003-2019
ended (the public merged-town-names data set, MIT licence), in an area that
belonged to it. The rows to check are the ones a person looks at: addresses
converted without their county, and new addresses whose area today's postal
list does not know.
TXT
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n"DDF"="%s"\r\n' \
  "$DEMO/torvi/data" >"$DEMO/registry.reg"

cp "$BIN/data/CV_data.dat" "$DEMO/CV_data.dat"
"$BIN/mirvel-sample" addresses --mergers "$MERGERS" --count 300 --prefecture 愛知県 --seed 7 --kokm \
  --out "$DEMO/customers.tsv"
"$BIN/mirvel" records create --layout kokm "$DEMO/torvi/data/Kokm.Btr"
"$BIN/mirvel" records import --layout kokm "$DEMO/torvi/data/Kokm.Btr" <"$DEMO/customers.tsv"
"$BIN/mirvel" records create --layout adrm "$DEMO/torvi/data/Adrm.Btr"
cp "$BIN/data/DAT.FDB" "$DEMO/DAT.FDB"

