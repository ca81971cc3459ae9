#!/usr/bin/env bash
# kelpo --headless against local servers, as an administrator's script runs
# it: each case's exit status, what the log says and what is installed, with
# and without a key that signs the descriptions, with the delivered kelpo.ini
# as the build makes it with and without the publisher's key; two runs at
# once; --help and --version.
# Usage: headless_test.sh KELPO CMAKE DELIVERED_KELPO_INI KELPO_INI_SCRIPT VERSION
# (VERSION: the product's, which kelpo --version prints)
set -euo pipefail
kelpo_built=$(readlink -f "$1")
cmake_command=$2 delivered_ini=$3 ini_script=$4
command -v python3 > /dev/null || { echo "SKIP: no python3"; exit 77; }
command -v minisign > /dev/null || { echo "FAIL: no minisign (./run installs it)"; exit 1; }

work=$(mktemp -d /tmp/kelpo-headless-XXXXXX)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
prog=$work/prog www=$work/www
mkdir -p "$prog/data" "$www"
cp "$kelpo_built" "$prog/kelpo"
# A private server first: its descriptions are not signed.
printf 'ピルカーナ Btr版\r\nmirvel_btr\r\nLowSpeedTime=30\r\nAllowUnsignedUpdates=1\r\n' | iconv -f UTF-8 -t CP932 > "$prog/kelpo.ini"
echo "old data" > "$prog/data/CV_data.dat"
echo "new data" > "$www/new.dat"

# One server: files from $www; /silent accepts and never answers; /slow/NAME
# sends the file NAME over two seconds.
cat > "$work/serve.py" <<'PY'
import http.server, sys, time, os
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/silent":
            time.sleep(60)
            return
        if self.path.startswith("/slow/"):
            body = open(self.path[len("/slow/"):], "rb").read()
            self.send_response(200)
            self.end_headers()
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(2.0 / len(body))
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
printf 'other_program,2.0\r\n%s/new.dat,data\\CV_data.dat,%s\r\nEND,1\r\n' "$base" "$sum" > "$www/other.txt"
printf 'mirvel_btr,2.0\r\n%s/silent,data\\CV_data.dat,%s\r\nEND,1\r\n' "$base" "$sum" > "$www/slow.txt"
# Served without a length and cut at a line end, before its end mark.
printf 'mirvel_btr,2.0\r\n%s/new.dat,data\\CV_data.dat,%s\r\n' "$base" "$sum" > "$www/cut.txt"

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
expect cut 1 "アップデート情報に終わりの印 (END,ファイルの行数) がありません" --headless "$base/cut.txt"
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
expect version 0 "kelpo ${5:?the product version}" --version
DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= "$prog/kelpo" --help > "$work/out" 2>&1 \
  || { echo "FAIL: --help without a display" >&2; cat "$work/out" >&2; failures=$((failures + 1)); }

# Signed updates: a key in kelpo.ini, signatures made by minisign.
minisign -G -p "$work/pub" -s "$work/sec" -W > /dev/null 2>&1
minisign -G -p "$work/pub2" -s "$work/sec2" -W > /dev/null 2>&1
key=$(sed -n 2p "$work/pub")
ini() { printf 'ピルカーナ Btr版\r\nmirvel_btr\r\nLowSpeedTime=30\r\n%s' "$1" | iconv -f UTF-8 -t CP932 > "$prog/kelpo.ini"; }
# The shop's key, then the shipped empty line: refused, both lines named.
ini "UpdatePublicKey=$key"$'\r\n'"UpdatePublicKey="$'\r\n'
expect key-twice 1 "kelpo.ini の 4 行目と 5 行目の両方に UpdatePublicKey があります" --headless "$base/update.txt"
# The delivered kelpo.ini as the build makes it (-DMIRVEL_UPDATE_PUBLIC_KEY):
# without a key every update is refused, with one the signed ones go in.
delivered() { "$cmake_command" -DKELPO_INI_SOURCE="$delivered_ini" -DKELPO_INI_TARGET="$prog/kelpo.ini" -DKELPO_INI_KEY="$1" -P "$ini_script" > /dev/null; }
delivered ""
expect key-empty 1 "署名のないアップデートは受け付けません: kelpo.ini の UpdatePublicKey が空です" --headless "$base/update.txt"
delivered "$key"
grep -q "^UpdatePublicKey=$key"$'\r'"\$" "$prog/kelpo.ini" || { echo "FAIL: no key in the delivered kelpo.ini" >&2; failures=$((failures + 1)); }
echo "newer data" > "$www/newer.dat"
printf 'mirvel_btr,3.0\r\n%s/newer.dat,data\\CV_data.dat,%s\r\nEND,1\r\n' "$base" "$(md5sum "$www/newer.dat" | cut -d' ' -f1)" > "$www/v3.txt"
printf 'mirvel_btr,2.0\r\n%s/new.dat,data\\CV_data.dat,%s\r\nEND,1\r\n' "$base" "$sum" > "$www/v2.txt"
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
# A pipe in kelpo.seq's place: refused with its name at once, never waited on.
mv "$prog/kelpo.seq" "$work/seq.saved"; mkfifo "$prog/kelpo.seq"
expect fifo-seq 3 "kelpo.seq は普通のファイルではないため、読みません" --headless "$base/v3.txt"
rm "$prog/kelpo.seq"; mv "$work/seq.saved" "$prog/kelpo.seq"

# Two runs at once: B (seq 4, a file that takes two seconds) starts first, A
# (seq 5) while B downloads. A waits for B's lock and installs after it; B
# never removes A's files nor A B's, and kelpo.seq ends at 5.
echo "data of seq 4" > "$www/four.dat"
echo "data of seq 5" > "$www/five.dat"
printf 'mirvel_btr,4.0\r\n%s/slow/four.dat,data\\CV_data.dat,%s\r\nEND,1\r\n' "$base" "$(md5sum "$www/four.dat" | cut -d' ' -f1)" > "$www/v4.txt"
printf 'mirvel_btr,5.0\r\n%s/five.dat,data\\CV_data.dat,%s\r\nEND,1\r\n' "$base" "$(md5sum "$www/five.dat" | cut -d' ' -f1)" > "$www/v5.txt"
sign v4.txt seq=4 "$work/sec"
sign v5.txt seq=5 "$work/sec"
status_b=0 status_a=0
"$prog/kelpo" --headless "$base/v4.txt" > "$work/out-b" 2>&1 &
pid_b=$!
for _ in $(seq 50); do grep -q "slow/four.datを受信中" "$work/out-b" 2>/dev/null && break; sleep 0.1; done
"$prog/kelpo" --headless "$base/v5.txt" > "$work/out-a" 2>&1 || status_a=$?
wait "$pid_b" || status_b=$?
if [ "$status_a" -ne 0 ] || [ "$status_b" -ne 0 ] || ! grep -q "ほかの kelpo がこのフォルダを更新中です。終わるのを待っています" "$work/out-a" \
  || [ "$(cat "$prog/kelpo.seq")" != 5 ] || [ "$(cat "$prog/data/CV_data.dat")" != "data of seq 5" ]; then
  echo "FAIL two-runs: A $status_a, B $status_b, kelpo.seq $(cat "$prog/kelpo.seq")" >&2
  cat "$work/out-b" "$work/out-a" >&2; failures=$((failures + 1))
fi
# The other way round: the newer one first, the older waits and is refused.
sign v4.txt seq=6 "$work/sec"
printf 'mirvel_btr,7.0\r\n%s/slow/five.dat,data\\CV_data.dat,%s\r\nEND,1\r\n' "$base" "$(md5sum "$www/five.dat" | cut -d' ' -f1)" > "$www/v7slow.txt"
sign v7slow.txt seq=7 "$work/sec"
status_b=0 status_a=0
"$prog/kelpo" --headless "$base/v7slow.txt" > "$work/out-b" 2>&1 &
pid_b=$!
for _ in $(seq 50); do grep -q "slow/five.datを受信中" "$work/out-b" 2>/dev/null && break; sleep 0.1; done
"$prog/kelpo" --headless "$base/v4.txt" > "$work/out-a" 2>&1 || status_a=$?
wait "$pid_b" || status_b=$?
if [ "$status_a" -ne 1 ] || [ "$status_b" -ne 0 ] || ! grep -q "seq=6 は、インストール済みの seq=7 より前のもの" "$work/out-a" \
  || [ "$(cat "$prog/kelpo.seq")" != 7 ] || [ "$(cat "$prog/data/CV_data.dat")" != "data of seq 5" ]; then
  echo "FAIL two-runs, older second: A $status_a, B $status_b, kelpo.seq $(cat "$prog/kelpo.seq")" >&2
  cat "$work/out-b" "$work/out-a" >&2; failures=$((failures + 1))
fi
[ ! -e "$prog/kelpotmp" ] && [ ! -e "$prog/1" ] && [ ! -e "$prog/kelponum" ] \
  || { echo "FAIL: working files left after two runs" >&2; ls "$prog" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
