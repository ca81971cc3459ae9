# Sourced: start_nginx ROOT_DIR STATE_DIR [EXTRA_SERVER_CONFIG] starts nginx in
# the foreground (never daemonised) on 127.0.0.1 and a free port, serving
# ROOT_DIR; sets NGINX_PORT and NGINX_PID. stop_nginx stops it (QUIT, wait).

start_nginx() {
  local root=$1 state=$2 extra=${3:-} attempt
  mkdir -p "$state/conf" "$state/logs" "$state/tmp"
  for attempt in $(seq 1 20); do
    NGINX_PORT=$((20000 + RANDOM % 30000))
    cat > "$state/conf/nginx.conf" <<CONF
worker_processes 1;
error_log logs/error.log;
pid logs/nginx.pid;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 64; }
http {
  access_log logs/access.log;
  client_body_temp_path tmp;
  proxy_temp_path tmp;
  fastcgi_temp_path tmp;
  uwsgi_temp_path tmp;
  scgi_temp_path tmp;
  sendfile on;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $root;
    absolute_redirect off;
    $extra
  }
}
CONF
    nginx -p "$state" -e logs/error.log -c conf/nginx.conf -g 'daemon off;' &
    NGINX_PID=$!
    local i
    for i in $(seq 1 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null; then
        return 0
      fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  done
  echo "nginx did not start" >&2
  cat "$state/logs/error.log" >&2 || true
  return 1
}

stop_nginx() {
  if [ -n "${NGINX_PID:-}" ]; then
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  fi
}
