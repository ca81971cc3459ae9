#!/usr/bin/env bash
# mirvel-sample on the command line: --help prints the usage of every command
# on standard output with status 0; a usage mistake says so with status 2; the
# same seed writes the same customers.
#   sample_cli_test.sh MIRVEL_SAMPLE SOURCE_DIR
set -euo pipefail
tool=${1:?mirvel-sample}
data=${2:?source dir}/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "sample_cli_test: $*" >&2; exit 1; }

help=$("$tool" --help) || fail "--help exited with $?"
for expected in "mirvel-sample addresses" "--old-share" "--without-prefecture" "--seed" "--kokm" \
                "mirvel-sample rules" "--plain" "mirvel-sample places"; do
  grep -qF -- "$expected" <<<"$help" || fail "--help lacks \"$expected\""
done

set +e
"$tool" addresses --mergers "$data/merged-town-names" --count 0 --out "$work/x" 2>"$work/err"
status=$?
set -e
[ "$status" = 2 ] || fail "--count 0 exited with $status, not 2"
grep -q -- "--count must be" "$work/err" || fail "--count 0 said: $(cat "$work/err")"

for n in 1 2; do
  "$tool" addresses --mergers "$data/merged-town-names" --count 200 --prefecture 愛知県 --seed 5 \
    --out "$work/a$n.tsv"
done
cmp -s "$work/a1.tsv" "$work/a2.tsv" || fail "the same seed wrote other customers"
[ "$(wc -l <"$work/a1.tsv")" = 200 ] || fail "not 200 customers"
