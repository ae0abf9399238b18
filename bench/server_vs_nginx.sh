#!/usr/bin/env bash
# Fetch and store of a 200 KB container over HTTPS on loopback with 16 kept-alive connections:
# brindlekeep-server (SQLite, WAL, synchronous=FULL) side by side with nginx serving the same
# bytes as a static file, with the same certificate, in alternating rounds of one run.
#
#   bench/server_vs_nginx.sh [BUILD_DIR]       (default build/release)
#   SECONDS_PER_RUN=10 ROUNDS=3 CONNECTIONS=16 bench/server_vs_nginx.sh
#
# nginx (Debian's nginx-light) is installed here when missing: only this benchmark needs it.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
server_bin="$build/server/brindlekeep-server"
load_bin="$build/bench/brindlekeep_server_load"
seconds="${SECONDS_PER_RUN:-10}"
rounds="${ROUNDS:-3}"
connections="${CONNECTIONS:-16}"

for bin in "$server_bin" "$load_bin"; do
    [ -x "$bin" ] || { echo "missing $bin: build the release preset first" >&2; exit 1; }
done
if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
    echo "installing nginx-light for the comparison"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends nginx-light >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
chmod 755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs"
head -c 204800 /dev/urandom >"$work/www/container.bin"
chmod 644 "$work/www/container.bin"

"$server_bin" --listen 127.0.0.1:0 --self-signed "$work/tls" --data "$work/bench.sqlite3" >"$work/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
    port="$(grep -o 'listening on https://127.0.0.1:[0-9]*' "$work/server.log" | grep -o '[0-9]*$' || true)"
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "brindlekeep-server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
cert="$work/tls/cert.pem"
code="$(printf 'b%.0s' $(seq 1 43))"
curl -sS --fail --cacert "$cert" -X PUT --data-binary @"$work/www/container.bin" \
    "https://localhost:$port/rest/brindlekeep/database?user=bench&securityCode=$code&newSecurityCode=$code"

# nginx with the same certificate and the same keep-alive allowance, on a free port.
nginx_port=""
for candidate in $(shuf -i 20000-60000 -n 20); do
    cat >"$work/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
    access_log $work/logs/access.log;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    keepalive_requests 1000;
    server {
        listen 127.0.0.1:$candidate ssl;
        ssl_certificate $cert;
        ssl_certificate_key $work/tls/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $work/www;
    }
}
EOF
    "$nginx_bin" -p "$work" -c "$work/nginx.conf" 2>>"$work/logs/start.log" &
    nginx_pid=$!
    sleep 0.5
    if kill -0 "$nginx_pid" 2>/dev/null; then
        nginx_port="$candidate"
        break
    fi
    nginx_pid=""
done
[ -n "$nginx_port" ] || { echo "nginx did not start:" >&2; cat "$work/logs/start.log" >&2; exit 1; }

run() { # label port method target [body]
    local args=(--port "$2" --ca "$cert" --method "$3" --target "$4" --connections "$connections"
        --seconds "$seconds" --label "$1")
    [ $# -ge 5 ] && args+=(--body "$5")
    "$load_bin" "${args[@]}" | tee -a "$work/results.txt"
}

echo "$connections connections, ${seconds}s per run, $rounds rounds, 200 KB container, $(nproc) cores"
for r in $(seq 1 "$rounds"); do
    run "server-fetch" "$port" GET "/rest/brindlekeep/database/?user=bench&securityCode=$code"
    run "nginx-fetch" "$nginx_port" GET "/container.bin"
    run "server-store" "$port" PUT \
        "/rest/brindlekeep/database?user=bench-store&securityCode=$code&newSecurityCode=$code" \
        "$work/www/container.bin"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { grep "^$1:" "$work/results.txt" | grep -o "$2=[0-9.]*" | cut -d= -f2 | median; }
echo
echo "| what | requests/s (median of $rounds) | p99 latency ms (median of $rounds) |"
echo "|---|---|---|"
for what in server-fetch nginx-fetch server-store; do
    echo "| $what | $(field "$what" rps) | $(field "$what" p99_ms) |"
done
ratio="$(awk -v a="$(field server-fetch rps)" -v b="$(field nginx-fetch rps)" 'BEGIN { printf "%.2f", a / b }')"
echo
echo "fetch rate of brindlekeep-server / nginx: $ratio"
