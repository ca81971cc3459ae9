#!/usr/bin/env bash
# kelpo over loopback against nginx: how fast the window answers Abort with a
# 64 KB line in its log, download of a 500 MB file against
# `curl -o`, MD5 of a 1 GB file against md5sum, and the peak memory of a whole
# 1 GB update (download, check, installation). The files are made here and
# deleted afterwards. Usage: run.sh BUILD_DIR
set -euo pipefail
build=$(readlink -f "${1:?build directory}")
here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$(dirname "$here")")
. "$root/updater/tests/nginx.sh"
bench=$build/bench/kelpo/kelpo_bench
driver=$build/tests/mirvel-update-driver
rounds=${KELPO_BENCH_ROUNDS:-5}

work=$(mktemp -d /tmp/kelpo-bench-XXXXXX)
chmod 755 "$work"
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg
trap 'stop_nginx; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/out" "$work/prog"

echo "-- the window with a 64 KB log line (Abort while the update description arrives)"
mkdir "$work/abort"
"$bench" abort "$work/abort"

echo "making the files (500 MB, 1 GB)"
head -c 500000000 /dev/urandom > "$work/www/f500"
head -c 1000000000 /dev/urandom > "$work/www/f1g"
chmod -R a+rX "$work/www"
start_nginx "$work/www" "$work/nginx"
base=http://127.0.0.1:$NGINX_PORT

best() { sort -g | tail -1; }

echo "-- download of 500 MB over loopback (best of $rounds, MB/s)"
kelpo_rates=() curl_rates=()
for i in $(seq 1 "$rounds"); do
  rm -f "$work/out/k" "$work/out/c"
  kelpo_rates+=("$("$bench" fetch "$base/f500" "$work/out/k" | awk '{print $(NF-1)}')")
  rm -f "$work/out/k"
  curl_rates+=("$(curl -s -o "$work/out/c" -w '%{speed_download}' "$base/f500" | awk '{printf "%.1f", $1/1e6}')")
  rm -f "$work/out/c"
done
k=$(printf '%s\n' "${kelpo_rates[@]}" | best)
c=$(printf '%s\n' "${curl_rates[@]}" | best)
echo "kelpo   $k MB/s   (rounds: ${kelpo_rates[*]})"
echo "curl -o $c MB/s   (rounds: ${curl_rates[*]})"
awk -v k="$k" -v c="$c" 'BEGIN { printf "ratio   %.2f (target >= 0.80)\n", k / c }'

echo "-- MD5 of 1 GB, file in the page cache (best of $rounds, MB/s)"
cat "$work/www/f1g" > /dev/null
md5_rates=() sum_rates=()
for i in $(seq 1 "$rounds"); do
  md5_rates+=("$("$bench" md5 "$work/www/f1g" | tail -1 | awk '{print $(NF-1)}')")
  t0=$(date +%s.%N)
  md5sum "$work/www/f1g" > /dev/null
  t1=$(date +%s.%N)
  sum_rates+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", 1000 / (b - a) }')")
done
if [ "$("$bench" md5 "$work/www/f1g" | head -1)" != "$(md5sum "$work/www/f1g" | cut -d' ' -f1)" ]; then
  echo "MD5 differs from md5sum" >&2
  exit 1
fi
k=$(printf '%s\n' "${md5_rates[@]}" | best)
s=$(printf '%s\n' "${sum_rates[@]}" | best)
echo "kelpo   $k MB/s   (rounds: ${md5_rates[*]})"
echo "md5sum  $s MB/s   (rounds: ${sum_rates[*]})"
awk -v k="$k" -v s="$s" 'BEGIN { printf "ratio   %.2f (target >= 0.80)\n", k / s }'

echo "-- peak memory of a whole 1 GB update"
printf 'ピルカーナ Btr版\r\nmirvel_btr\r\nAllowUnsignedUpdates=1\r\n' | iconv -f UTF-8 -t CP932 > "$work/prog/kelpo.ini"
printf '#!/bin/sh\nexit 0\n' > "$work/prog/mirvel_btr"
chmod 755 "$work/prog/mirvel_btr"
printf 'mirvel_btr,1\r\n%s,big.dat,%s\r\nEND,1\r\n' "$base/f1g" "$(md5sum "$work/www/f1g" | cut -d' ' -f1)" > "$work/www/update.txt"
chmod a+r "$work/www/update.txt"
t0=$(date +%s.%N)
"$driver" "$work/prog" "$base/update.txt" > "$work/update.log" 2>&1 || { cat "$work/update.log"; exit 1; }
t1=$(date +%s.%N)
cmp -s "$work/prog/big.dat" "$work/www/f1g" || { echo "installed file differs" >&2; exit 1; }
hwm=$(awk '/^VmHWM/ { print $2 }' "$work/update.log")
awk -v h="$hwm" -v a="$t0" -v b="$t1" 'BEGIN { printf "update  %.1f s, peak resident %.1f MB (target < 80 MB)\n", b - a, h / 1024 }'
