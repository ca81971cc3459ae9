#!/usr/bin/env bash
# A publisher's update as the README shows it: a folder laid out as the
# program directory, `kelpo --make-description` and `minisign -S`, served over
# HTTP; a shop's kelpo with the publisher's key installs it.
# Usage: publish_test.sh KELPO
set -euo pipefail
kelpo_built=$(readlink -f "$1")
command -v python3 > /dev/null || { echo "SKIP: no python3"; exit 77; }
command -v minisign > /dev/null || { echo "FAIL: no minisign (./run installs it)"; exit 1; }

work=$(mktemp -d /tmp/kelpo-publish-XXXXXX)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The publisher's side: kelpo beside its kelpo.ini, and the folder of the update.
pub=$work/publisher www=$work/www
mkdir -p "$pub" "$www/2026-12/data" "$www/2026-12/help"
cp "$kelpo_built" "$pub/kelpo"
printf 'ピルカーナ Btr版\r\nmirvel_btr\r\n' | iconv -f UTF-8 -t CP932 > "$pub/kelpo.ini"
echo "new rules" > "$www/2026-12/data/CV_data.dat"
echo "<p>新しい説明</p>" > "$www/2026-12/help/変更点 1.html"
minisign -G -p "$work/mirvel.pub" -s "$work/mirvel.key" -W > /dev/null 2>&1

cat > "$work/serve.py" <<'PY'
import http.server, sys, os
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
os.chdir(sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
coproc SERVER { exec python3 "$work/serve.py" "$www"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
base=http://127.0.0.1:$port/2026-12

# The two commands of the README.
( cd "$www" && "$pub/kelpo" --make-description "$base" 2026-12 > update.txt ) || fail "kelpo --make-description"
( cd "$www" && minisign -S -s "$work/mirvel.key" -m update.txt -t 'seq=8' > /dev/null 2>&1 < /dev/null ) || fail "minisign"
echo "--- update.txt"; iconv -f CP932 -t UTF-8 "$www/update.txt"
head -n 1 "$www/update.txt" | grep -q "^mirvel_btr,[0-9.]*" || fail "the header names no target and version"
tail -n 1 "$www/update.txt" | grep -q "^END,2" || fail "no end mark for two files"

# A shop's program folder with the publisher's key; the update installs both files.
shop=$work/shop
mkdir -p "$shop/data"
cp "$kelpo_built" "$shop/kelpo"
printf 'ピルカーナ Btr版\r\nmirvel_btr\r\nUpdatePublicKey=%s\r\n' "$(sed -n 2p "$work/mirvel.pub")" \
  | iconv -f UTF-8 -t CP932 > "$shop/kelpo.ini"
echo "old rules" > "$shop/data/CV_data.dat"
"$shop/kelpo" --headless "http://127.0.0.1:$port/update.txt" > "$work/out" 2>&1 || { cat "$work/out" >&2; fail "kelpo --headless"; }
cmp -s "$shop/data/CV_data.dat" "$www/2026-12/data/CV_data.dat" || fail "data/CV_data.dat not installed"
cmp -s "$shop/help/変更点 1.html" "$www/2026-12/help/変更点 1.html" || fail "help/変更点 1.html not installed"
[ "$(cat "$shop/kelpo.seq")" = 8 ] || fail "kelpo.seq is not 8"
grep -q "署名を検査中... OK (seq=8)" "$work/out" || { cat "$work/out" >&2; fail "the signature was not checked"; }

# Refused as the maker names it: a folder with one of kelpo's working files.
echo x > "$www/2026-12/kelponum"
if "$pub/kelpo" --make-description "$base" "$www/2026-12" > "$work/refused" 2> "$work/err"; then
  fail "a folder with kelponum was described"
fi
grep -q "kelponum" "$work/err" || { cat "$work/err" >&2; fail "the refusal names no file"; }
echo "published and installed"
