#!/usr/bin/env bash
# kelpo --headless against local servers, as an administrator's script runs
# it: each case's exit status, what the log says and what is installed, with
# and without a key that signs the descriptions; --help and --version.
# Usage: headless_test.sh KELPO VERSION (the product's, which kelpo --version prints)
set -euo pipefail
kelpo_built=$(readlink -f "$1")
command -v python3 > /dev/null || { echo "SKIP: no python3"; exit 77; }
command -v minisign > /dev/null || { echo "FAIL: no minisign (./run installs it)"; exit 1; }

work=$(mktemp -d /tmp/kelpo-headless-XXXXXX)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
prog=$work/prog www=$work/www
mkdir -p "$prog/data" "$www"
cp "$kelpo_built" "$prog/kelpo"
printf 'ピルカーナ Btr版\r\nmirvel_btr\r\nLowSpeedTime=30\r\n' | iconv -f UTF-8 -t CP932 > "$prog/kelpo.ini"
echo "old data" > "$prog/data/CV_data.dat"
echo "new data" > "$www/new.dat"

# One server: files from $www; /silent accepts and never answers.
cat > "$work/serve.py" <<'PY'
import http.server, sys, time, os
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/silent":
            time.sleep(60)
            return
        super().do_GET()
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
base=http://127.0.0.1:$port
sum=$(md5sum "$www/new.dat" | cut -d' ' -f1)
printf 'mirvel_btr,2.0\r\n%s/new.dat,DATA\\cv_data.DAT,%s\r\nEND,1\r\n' "$base" "$sum" > "$www/update.txt"
printf 'other_program,2.0\r\n%s/new.dat,data\\CV_data.dat,%s\r\n' "$base" "$sum" > "$www/other.txt"
printf 'mirvel_btr,2.0\r\n%s/silent,data\\CV_data.dat,%s\r\n' "$base" "$sum" > "$www/slow.txt"

failures=0
expect() { # NAME STATUS WANTED-LOG-TEXT [ARGS...]
  local name=$1 wanted=$2 text=$3 status=0
  shift 3
  "$prog/kelpo" "$@" > "$work/out" 2> "$work/err" || status=$?
  if [ "$status" -ne "$wanted" ] || ! grep -qF -- "$text" "$work/out" "$work/err"; then
    echo "FAIL $name: exit $status (wanted $wanted), wanted \"$text\"" >&2
    cat "$work/out" "$work/err" >&2
    failures=$((failures + 1))
  fi
}

expect usage 2 "usage: kelpo --headless URL" --headless
expect other-target 1 "アップデート対象が異なります" --headless "$base/other.txt"
expect refused-port 3 "サーバーが接続を断りました" --headless "http://127.0.0.1:1/update.txt"
[ "$(cat "$prog/data/CV_data.dat")" = "old data" ] || { echo "FAIL: installed by a refused run" >&2; failures=$((failures + 1)); }
expect installed 0 "更新が終了しました" --headless "$base/update.txt"
# Letter case as Windows reads it: the existing file is the one replaced.
[ "$(cat "$prog/data/CV_data.dat")" = "new data" ] || { echo "FAIL: data/CV_data.dat not replaced" >&2; failures=$((failures + 1)); }
[ "$(ls "$prog/data")" = "CV_data.dat" ] || { echo "FAIL: $(ls "$prog/data")" >&2; failures=$((failures + 1)); }
[ ! -e "$prog/kelpotmp" ] && [ ! -e "$prog/1" ] || { echo "FAIL: working files left" >&2; failures=$((failures + 1)); }

# Ctrl-C while a server keeps kelpo waiting: aborted at once, nothing installed.
echo "old data" > "$prog/data/CV_data.dat"
status=0
"$prog/kelpo" --headless "$base/slow.txt" > "$work/out" 2> "$work/err" &
pid=$!
for _ in $(seq 50); do grep -q "受信中" "$work/out" 2>/dev/null && break; sleep 0.1; done
sleep 0.3
start=$(date +%s)
kill -INT "$pid"
wait "$pid" || status=$?
took=$(($(date +%s) - start))
if [ "$status" -ne 130 ] || [ "$took" -gt 2 ] || ! grep -q "操作を中断しました" "$work/out"; then
  echo "FAIL ctrl-c: exit $status after $took s" >&2; cat "$work/out" "$work/err" >&2; failures=$((failures + 1))
fi
[ "$(cat "$prog/data/CV_data.dat")" = "old data" ] || { echo "FAIL: installed after Ctrl-C" >&2; failures=$((failures + 1)); }

# --help and --version answer on the terminal without a display.
expect help 0 "kelpo --headless URL   run the update" --help
expect version 0 "kelpo ${2:?the product version}" --version
DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= "$prog/kelpo" --help > "$work/out" 2>&1 \
  || { echo "FAIL: --help without a display" >&2; cat "$work/out" >&2; failures=$((failures + 1)); }

# Signed updates: a key in kelpo.ini, signatures made by minisign.
minisign -G -p "$work/pub" -s "$work/sec" -W > /dev/null 2>&1
minisign -G -p "$work/pub2" -s "$work/sec2" -W > /dev/null 2>&1
key=$(sed -n 2p "$work/pub")
printf 'ピルカーナ Btr版\r\nmirvel_btr\r\nLowSpeedTime=30\r\nUpdatePublicKey=%s\r\n' "$key" | iconv -f UTF-8 -t CP932 > "$prog/kelpo.ini"
echo "newer data" > "$www/newer.dat"
printf 'mirvel_btr,3.0\r\n%s/newer.dat,data\\CV_data.dat,%s\r\n' "$base" "$(md5sum "$www/newer.dat" | cut -d' ' -f1)" > "$www/v3.txt"
printf 'mirvel_btr,2.0\r\n%s/new.dat,data\\CV_data.dat,%s\r\n' "$base" "$sum" > "$www/v2.txt"
sign() { minisign -S -s "$3" -m "$www/$1" -t "$2" > /dev/null 2>&1 < /dev/null; }
sign v3.txt seq=3 "$work/sec"
sign v2.txt seq=2 "$work/sec"
cp "$www/v3.txt" "$www/stranger.txt"; sign stranger.txt seq=9 "$work/sec2"
cp "$www/v3.txt" "$www/unsigned.txt"
expect unsigned 1 "unsigned.txt.minisigがありません (HTTP 404)" --headless "$base/unsigned.txt"
expect other-key 1 "設定にない鍵" --headless "$base/stranger.txt"
expect signed 0 "署名を検査中... OK (seq=3)" --headless "$base/v3.txt"
[ "$(cat "$prog/data/CV_data.dat")" = "newer data" ] && [ "$(cat "$prog/kelpo.seq")" = 3 ] \
  || { echo "FAIL: the signed update is not installed" >&2; failures=$((failures + 1)); }
expect replay 0 "インストール済みです" --headless "$base/v3.txt"
expect rollback 1 "インストール済みの seq=3 より前のもの" --headless "$base/v2.txt"
[ "$(cat "$prog/data/CV_data.dat")" = "newer data" ] || { echo "FAIL: rolled back" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
