#!/usr/bin/env bash
# Times brindlekeep-cli as whole processes, side by side with its peers, in one run:
#   1. `list` on a 1,000-entry vault with a warm key cache, from the server and from the local
#      copy, against `keepassxc-cli search` on a 1,000-entry database (Debian's keepassxc package,
#      a measuring tool only: install it by hand, it is not part of the bootstrap);
#   2. a cold open (no key cache) of the same vault, against one `openssl kdf … SCRYPT` with the
#      costly stage's parameters.
# Each round runs the commands in turn (A B A B …) and the medians are printed with their ratio.
#
#   bench/cli_compare.sh [BUILD_DIR] [ROUNDS]      (default build/release, 15 rounds)
#
# It starts brindlekeep-server on a free loopback port with a self-signed certificate, in a
# temporary home whose settings point the CLI at it. The keepassxc database takes a few minutes to
# make the first time (one `keepassxc-cli add` per entry) and is kept in BUILD_DIR/bench-data.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" && pwd)
ROUNDS=${2:-15}
ENTRIES=1000
CLI=$BUILD/cli/brindlekeep-cli
SERVER=$BUILD/server/brindlekeep-server
MAKE_VAULT=$BUILD/bench/bench_cli_make_vault
for binary in "$CLI" "$SERVER" "$MAKE_VAULT"; do
    [[ -x $binary ]] || { echo "missing $binary: build the release preset first" >&2; exit 1; }
done

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
    [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$SERVER" --self-signed "$WORK/tls" --listen "127.0.0.1:$PORT" --data "$WORK/server.sqlite" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
    [[ -f $WORK/tls/cert.pem ]] && (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.05
done

# A home of the CLI's own: settings, and the local store in its Documents folder.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DOCUMENTS_DIR=$WORK/home/Documents
mkdir -p "$XDG_CONFIG_HOME/Brindlekeep" "$XDG_DOCUMENTS_DIR"
printf '[General]\nserverUrl=https://127.0.0.1:%s\ncaCertificates=%s\n' "$PORT" "$WORK/tls/cert.pem" \
    >"$XDG_CONFIG_HOME/Brindlekeep/Brindlekeep.conf"
printf 'bench passphrase\n' >"$WORK/passphrase"
"$MAKE_VAULT" benchuser "$ENTRIES" <"$WORK/passphrase" 2>/dev/null
cp "$XDG_DOCUMENTS_DIR/brindlekeep.json" "$WORK/warm-store.json"
# The same store without its key cache entries: what a cold open starts from.
python3 - "$WORK/warm-store.json" "$WORK/cold-store.json" <<'EOF'
import json, sys
store = json.load(open(sys.argv[1]))
json.dump({k: v for k, v in store.items() if not k.endswith("_key")}, open(sys.argv[2], "w"), separators=(",", ":"))
EOF

KDBX=
if command -v keepassxc-cli >/dev/null; then
    KDBX=$BUILD/bench-data/keepassxc-$ENTRIES.kdbx
    if [[ ! -f $KDBX ]]; then
        mkdir -p "$(dirname "$KDBX")"
        echo "making $KDBX with keepassxc-cli (a few minutes, once)" >&2
        rm -f "$KDBX.part"
        printf 'bench passphrase\nbench passphrase\n' | keepassxc-cli db-create -q -p -t 100 "$KDBX.part" >/dev/null
        words=(mail bank router forum büro shop cloud wifi)
        for ((i = 0; i < ENTRIES; i++)); do
            printf 'bench passphrase\n' | keepassxc-cli add -q -u "user$i@example.org" --notes "${words[$(((i / 8) % 8))]} personal" \
                -g -L 28 "$KDBX.part" "$(printf '%s account %04d' "${words[$((i % 8))]}" "$i")" >/dev/null
        done
        mv "$KDBX.part" "$KDBX"
    fi
fi

now_ns() { date +%s%N; }
declare -A TIMES
# time_once NAME STDIN_FILE PREPARE COMMAND...: one run, its wall time in ms appended to NAME.
time_once() {
    local name=$1 input=$2 prepare=$3
    shift 3
    eval "$prepare"
    local start end
    start=$(now_ns)
    "$@" <"$input" >/dev/null 2>&1 || { echo "$name failed: $*" >&2; exit 1; }
    end=$(now_ns)
    TIMES[$name]+="$(((end - start) / 1000)) "
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1000}'; }

WARM="cp '$WORK/warm-store.json' '$XDG_DOCUMENTS_DIR/brindlekeep.json'"
COLD="cp '$WORK/cold-store.json' '$XDG_DOCUMENTS_DIR/brindlekeep.json'"
OPENSSL=(openssl kdf -keylen 32 -kdfopt pass:x -kdfopt salt:Vexomarindo7 -kdfopt n:65536 -kdfopt r:8 -kdfopt p:1 SCRYPT)

for round in $(seq 0 "$ROUNDS"); do
    time_once cli_list "$WORK/passphrase" "$WARM" "$CLI" list mail
    time_once cli_local_list "$WORK/passphrase" "$WARM" "$CLI" --local list mail
    [[ -n $KDBX ]] && time_once keepassxc_search "$WORK/passphrase" : keepassxc-cli search -q "$KDBX" mail
    time_once cli_cold_list "$WORK/passphrase" "$COLD" "$CLI" list mail
    time_once cli_cold_local_list "$WORK/passphrase" "$COLD" "$CLI" --local list mail
    time_once openssl_scrypt /dev/null : "${OPENSSL[@]}"
    if [[ $round == 0 ]]; then TIMES=(); fi # the first round warms the caches and is not counted
done

printf '%-48s %10s\n' "whole process, median of $ROUNDS (ms)" ""
for name in cli_list cli_local_list keepassxc_search cli_cold_list cli_cold_local_list openssl_scrypt; do
    [[ -n ${TIMES[$name]:-} ]] && printf '%-48s %10s\n' "$name" "$(median "${TIMES[$name]}")"
done
ratio() { awk -v a="$(median "${TIMES[$1]}")" -v b="$(median "${TIMES[$2]}")" 'BEGIN {printf "%.2f", a/b}'; }
if [[ -n $KDBX ]]; then
    printf '%-48s %10s\n' "cli_list / keepassxc_search (target <= 0.35)" "$(ratio cli_list keepassxc_search)"
    printf '%-48s %10s\n' "cli_local_list / keepassxc_search" "$(ratio cli_local_list keepassxc_search)"
fi
printf '%-48s %10s\n' "cli_cold_list / openssl_scrypt (target <= 1)" "$(ratio cli_cold_list openssl_scrypt)"
printf '%-48s %10s\n' "cli_cold_local_list / openssl_scrypt" "$(ratio cli_cold_local_list openssl_scrypt)"
