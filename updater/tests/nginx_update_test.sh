#!/usr/bin/env bash
# One whole update from nginx as a real peer: the update description and one
# of the files are reached through redirects that set a cookie, which nginx
# then demands. Usage: nginx_update_test.sh KELPO_UPDATE_DRIVER
set -euo pipefail
driver=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
. "$here/nginx.sh"

work=$(mktemp -d /tmp/kelpo-nginx-XXXXXX)
chmod 755 "$work"
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg
trap 'stop_nginx; rm -rf "$work"' EXIT
prog=$work/prog
www=$work/www
mkdir -p "$prog/data" "$www/real" "$www/files"

# A private server: its descriptions are not signed.
printf 'ピルカーナ Btr版\r\nmirvel_btr\r\nAllowUnsignedUpdates=1\r\n' | iconv -f UTF-8 -t CP932 > "$prog/kelpo.ini"
printf '#!/bin/sh\necho old > "$(dirname "$0")/started"\n' > "$prog/mirvel_btr"
chmod 755 "$prog/mirvel_btr"
echo "old data" > "$prog/data/b.dat"

printf '#!/bin/sh\necho new > "$(dirname "$0")/started"\n' > "$www/files/mirvel_btr"
echo "new data from nginx" > "$www/real/b.dat"

extra='
    location = /update.txt { add_header Set-Cookie "kelpo=granted; Path=/" always; return 302 /real/update.txt; }
    location = /files/b.dat { add_header Set-Cookie "kelpo=granted; Path=/" always; return 301 /real/b.dat; }
    location /real/ { if ($cookie_kelpo != "granted") { return 403; } }'
start_nginx "$www" "$work/nginx" "$extra"
base=http://127.0.0.1:$NGINX_PORT

md5() { md5sum "$1" | cut -d' ' -f1; }
printf 'mirvel_btr,2.0\r\n%s,mirvel_btr,%s\r\n%s,data\\b.dat,%s\r\nEND,2\r\n' \
  "$base/files/mirvel_btr" "$(md5 "$www/files/mirvel_btr")" \
  "$base/files/b.dat" "$(md5 "$www/real/b.dat")" > "$www/real/update.txt"
chmod -R a+rX "$www"

fail() { echo "FAIL: $*" >&2; echo "--- driver output" >&2; cat "$work/out" >&2; echo "--- access log" >&2; cat "$work/nginx/logs/access.log" >&2 || true; exit 1; }

status=0
"$driver" "$prog" "$base/update.txt" > "$work/out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "driver exited with $status"
grep -qx 'log 更新が終了しました' "$work/out" || fail "no closing line"
grep -qx 'box \[情報\] ピルカーナ Btr版を起動します' "$work/out" || fail "no closing box"
# The redirect announced a second connection before the description arrived.
[ "$(grep -c '^log 接続完了$' "$work/out")" = 2 ] || fail "connection lines"
cmp -s "$prog/mirvel_btr" "$www/files/mirvel_btr" || fail "program not replaced"
cmp -s "$prog/data/b.dat" "$www/real/b.dat" || fail "data not replaced"
for f in 1 2 kelpotmp; do [ ! -e "$prog/$f" ] || fail "$f left behind"; done
for i in $(seq 1 100); do [ -s "$prog/started" ] && break; sleep 0.05; done
[ "$(cat "$prog/started" 2>/dev/null)" = new ] || fail "the new program did not start"
grep -q '"GET /real/update.txt HTTP/1.0" 200' "$work/nginx/logs/access.log" || fail "cookie not accepted"
grep -q '"GET /real/b.dat HTTP/1.0" 200' "$work/nginx/logs/access.log" || fail "cookie not accepted for the file"
cat "$work/out"; echo "nginx update: OK"
