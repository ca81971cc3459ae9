#!/usr/bin/env bash
# `./run demo` without a display: the demo folder is made from the lists in the
# checkout, imported into a customer master and converted with the shipped
# conversion data; the result list holds rows that the real rules rewrote.
#   demo_test.sh BUILD_DIR
set -euo pipefail
BUILD=$(readlink -f "${1:?build directory}")
ROOT=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/mirvel-demo-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

out=$(MIRVEL_DEMO_DIR="$WORK/demo" env -u DISPLAY bash "$ROOT/tools/demo.sh" "$BUILD" --headless 2>&1) || {
  echo "$out" | tail -30
  echo "demo_test: the demo failed" >&2
  exit 1
}
for expected in "西尾市一色町" "長久手市" "■終了処理が完了しました"; do
  if ! grep -q "$expected" <<<"$out"; then
    echo "$out" | tail -30
    echo "demo_test: the demo's output lacks \"$expected\"" >&2
    exit 1
  fi
done
grep -E '^[0-9]+ 件$' <<<"$out"
# The demo's customers live in real areas: today's postal list knows the area
# of nearly every converted address (a master of invented areas had most of
# its rows unknown).
summary=$(grep -m1 '^■結果: ' <<<"$out")
rows=$(sed -E 's/^■結果: ([0-9]+) 件.*/\1/' <<<"$summary")
unknown=$(sed -nE 's/.*町域不明 ([0-9]+) 件.*/\1/p' <<<"$summary")
echo "$summary"
if [ "${unknown:-0}" -gt $((rows / 10)) ]; then
  echo "demo_test: ${unknown} of ${rows} rows have an area today's postal list does not know" >&2
  exit 1
fi
