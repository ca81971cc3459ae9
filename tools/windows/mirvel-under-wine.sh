#!/usr/bin/env bash
# mirvel.exe under Wine as a shop would run it, compared with the Linux build:
#   cvdata check, rewrite (byte for byte as on Linux, a text argument in
#   CP932 included), records create/import/export through a WBTRV32.DLL
#   beside the program, an import into a new file, records restore of a
#   backup, the clear message without the library, registry show against
#   values written with `reg add`.
# usage: mirvel-under-wine.sh WINE_RUN PROGRAM_DIR WBTRV32_DLL HOST_PROGRAM_DIR WORK_DIR
set -uo pipefail
WINE=$1 BIN=$2 DLL=$3 HOST=$4 WORK=$5
HERE=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

rm -rf "$WORK"
mkdir -p "$WORK/app/data" "$WORK/shop" "$WORK/linux"
cp "$BIN/mirvel.exe" "$WORK/app/"
cp "$BIN/data/CV_data.dat" "$BIN/data/postal_towns.dat" "$WORK/app/data/"
cd "$WORK/app"
unset MIRVEL_RECORD_MANAGER MIRVEL_RECORD_MANAGER_LIBRARY
export MIRVEL_DATA_KEY=0xA5
win() { "$WINE" "$WORK/app/mirvel.exe" "$@"; }
# The Windows name of a folder here (Wine's drive Z: is the root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The conversion data.
win cvdata check data/CV_data.dat >"$WORK/check.out" 2>&1 || fail "cvdata check: $(cat "$WORK/check.out")"

# rewrite: the same rows, byte for byte, as the Linux build.
dates=(--from 2003/04/01 --to 2019/12/31)
for format in jsonl table; do
  "$HOST/mirvel" rewrite --conversion-data "$HOST/data/CV_data.dat" "${dates[@]}" --format $format \
    <"$HERE/rewrite-sample.tsv" >"$WORK/linux/rewrite.$format" 2>/dev/null || fail "Linux rewrite ($format)"
  win rewrite --conversion-data data/CV_data.dat "${dates[@]}" --format $format \
    <"$HERE/rewrite-sample.tsv" >"$WORK/rewrite.$format" 2>/dev/null || fail "rewrite ($format)"
  cmp "$WORK/linux/rewrite.$format" "$WORK/rewrite.$format" || fail "rewrite ($format) differs from Linux"
done
[ -s "$WORK/rewrite.jsonl" ] || fail "rewrite changed nothing"

# Standard input in CP932, the prefecture as an argument (never decoded as CP932).
iconv -f UTF-8 -t CP932 "$HERE/rewrite-sample-no-prefecture.tsv" >"$WORK/no-prefecture.cp932"
"$HOST/mirvel" rewrite --conversion-data "$HOST/data/CV_data.dat" "${dates[@]}" --input-encoding cp932 \
  --default-prefecture 福岡県 <"$WORK/no-prefecture.cp932" >"$WORK/linux/prefecture.jsonl" 2>/dev/null \
  || fail "Linux rewrite with a default prefecture"
win rewrite --conversion-data data/CV_data.dat "${dates[@]}" --input-encoding cp932 --default-prefecture 福岡県 \
  <"$WORK/no-prefecture.cp932" >"$WORK/prefecture.jsonl" 2>/dev/null || fail "rewrite with a default prefecture"
cmp "$WORK/linux/prefecture.jsonl" "$WORK/prefecture.jsonl" || fail "rewrite with a default prefecture differs"
grep -q '筑前町' "$WORK/prefecture.jsonl" || fail "the default prefecture matched nothing"

# records through the platform's record manager: our own as WBTRV32.DLL.
cp "$DLL" "$WORK/app/WBTRV32.DLL"
master=$WORK/shop/Kokm.Btr
win records create --layout kokm "$master" 2>"$WORK/create.err" || fail "records create: $(cat "$WORK/create.err")"
win records import --layout kokm "$master" <"$HERE/customers.tsv" 2>"$WORK/import.err" \
  || fail "records import: $(cat "$WORK/import.err")"
win records export --layout kokm "$master" >"$WORK/export.tsv" 2>"$WORK/export.err" \
  || fail "records export: $(cat "$WORK/export.err")"
"$HOST/mirvel" records import --layout kokm "$WORK/linux/Kokm.Btr" <"$HERE/customers.tsv" 2>/dev/null \
  && "$HOST/mirvel" records export --layout kokm "$WORK/linux/Kokm.Btr" >"$WORK/linux/export.tsv" \
  || fail "Linux records"
cmp "$WORK/linux/export.tsv" "$WORK/export.tsv" || fail "records export differs from Linux"
[ "$(wc -l <"$WORK/export.tsv")" = 3 ] || fail "records export gave $(wc -l <"$WORK/export.tsv") lines, not 3"

# rewrite of what the master holds, through the library too.
cut -f1,3,6,7,8 "$WORK/export.tsv" >"$WORK/master.tsv"
win rewrite --conversion-data data/CV_data.dat "${dates[@]}" <"$WORK/master.tsv" >"$WORK/master.jsonl" 2>/dev/null \
  || fail "rewrite of the master's addresses"
[ -s "$WORK/master.jsonl" ] || fail "the master's addresses were not rewritten"

# An import into a new file builds it under another name and puts it in place.
fresh=$WORK/shop/Fresh.Btr
win records import --layout kokm "$fresh" <"$HERE/customers.tsv" 2>"$WORK/import-new.err" \
  || fail "records import into a new file: $(cat "$WORK/import-new.err")"
win records export --layout kokm "$fresh" >"$WORK/export-new.tsv" 2>/dev/null || fail "records export of the new file"
cmp "$WORK/export.tsv" "$WORK/export-new.tsv" || fail "the new file holds other records"
ls "$WORK/shop" | grep -q importing && fail "a file being imported was left: $(ls "$WORK/shop")"

# records restore: the backup (made here by copying, as Save would) back in
# place of an emptied master, which is kept as Kokm.new.
cp "$master" "$WORK/shop/Kokm.old"
rm -f "$master" "$master.lck"
win records create --layout kokm "$master" 2>/dev/null || fail "records create of an empty master"
win records restore --layout kokm "$master" >"$WORK/restore.out" 2>&1 || fail "records restore: $(cat "$WORK/restore.out")"
grep -q '^restored 3 records' "$WORK/restore.out" || fail "records restore said: $(cat "$WORK/restore.out")"
[ -f "$WORK/shop/Kokm.new" ] || fail "records restore did not keep the master as Kokm.new"
win records export --layout kokm "$master" >"$WORK/restored.tsv" 2>"$WORK/restored.err" \
  || fail "records export after restore: $(cat "$WORK/restored.err")"
cmp "$WORK/export.tsv" "$WORK/restored.tsv" || fail "the restored master holds other records"
win records restore --layout kokm "$master" >"$WORK/restore-again.out" 2>&1 \
  && fail "records restore replaced an earlier Kokm.new without --force"
grep -q 'exists already' "$WORK/restore-again.out" || fail "a second restore said: $(cat "$WORK/restore-again.out")"

# registry show against the Wine registry: the data directory and its masters.
"$WINE" reg add 'HKCU\torvi\CNTF' /v DDF /d "$(windows_path "$WORK/shop")" /f >/dev/null 2>&1 || fail "reg add DDF"
"$WINE" reg delete 'HKCU\nerikamaru' /f >/dev/null 2>&1
win registry show >"$WORK/registry.out" 2>&1 || fail "registry show: $(cat "$WORK/registry.out")"
grep -qF "torvi\\CNTF\\DDF = \"$(windows_path "$WORK/shop")\"" "$WORK/registry.out" \
  || fail "registry show did not read DDF: $(cat "$WORK/registry.out")"
grep -qi 'Kokm.btr (exists)' "$WORK/registry.out" || fail "registry show did not find Kokm.btr: $(cat "$WORK/registry.out")"
# A value of another type stops the converter with its message.
"$WINE" reg add 'HKCU\nerikamaru\CNTF' /v Rendo /t REG_DWORD /d 1 /f >/dev/null 2>&1 || fail "reg add Rendo"
win registry show >"$WORK/registry-dword.out" 2>&1 && fail "registry show accepted a dword Rendo"
grep -q "'Rendo' のデータ型が不正です" "$WORK/registry-dword.out" \
  || fail "no data type message: $(cat "$WORK/registry-dword.out")"
"$WINE" reg delete 'HKCU\nerikamaru' /f >/dev/null 2>&1
"$WINE" reg delete 'HKCU\torvi' /f >/dev/null 2>&1

# Without the library: a clear message naming it, never our record manager in its place.
rm "$WORK/app/WBTRV32.DLL"
win records export --layout kokm "$master" >/dev/null 2>"$WORK/missing.err" && fail "records export without the library"
grep -q 'WBTRV32.DLL' "$WORK/missing.err" || fail "no message naming the library: $(cat "$WORK/missing.err")"
win registry show >"$WORK/registry-missing.out" 2>&1
grep -q '^record manager: .*WBTRV32.DLL' "$WORK/registry-missing.out" \
  || fail "registry show did not say why: $(cat "$WORK/registry-missing.out")"
# A library named by its path that lacks the entry.
MIRVEL_RECORD_MANAGER_LIBRARY='C:\windows\system32\version.dll' \
  win records export --layout kokm "$master" >/dev/null 2>"$WORK/no-entry.err" && fail "records export through version.dll"
grep -q 'version.dll has no entry BTRCALL' "$WORK/no-entry.err" || fail "no message on the entry: $(cat "$WORK/no-entry.err")"
# ... unless the setting says so.
MIRVEL_RECORD_MANAGER=builtin win records export --layout kokm "$master" >"$WORK/builtin.tsv" 2>"$WORK/builtin.err" \
  || fail "records export with RecordManager=builtin: $(cat "$WORK/builtin.err")"
cmp "$WORK/export.tsv" "$WORK/builtin.tsv" || fail "the built-in record manager read other records"

if [ $failures -ne 0 ]; then
  echo "$failures checks failed (files in $WORK)" >&2
  exit 1
fi
echo "mirvel.exe under Wine: all checks passed"
