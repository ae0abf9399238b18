#!/bin/sh
# Whole-process CPU time (user + system) of two commands run in turn, A B A B ..., with the
# median of each and the median of the pairwise ratios A/B.
#   bench/bench_crypto_compare.sh RUNS 'COMMAND A' 'COMMAND B'
# Output of the commands is discarded. Example (from the build directory):
#   ../../bench/bench_crypto_compare.sh 15 'bench/bench_crypto_scrypt benchmark' \
#     'openssl kdf -keylen 32 -kdfopt pass:benchmark -kdfopt salt:Vexomarindo7 -kdfopt n:65536 -kdfopt r:8 -kdfopt p:1 SCRYPT'
set -eu
runs=$1
a=$2
b=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpu() { # command -> seconds of user + system time
    /usr/bin/time -f '%U %S' -o "$tmp/t" sh -c "exec $1 >/dev/null 2>&1" || true
    awk '{ printf "%.3f\n", $1 + $2 }' "$tmp/t"
}
cpu "$a" >/dev/null # warm-up
cpu "$b" >/dev/null
i=0
while [ "$i" -lt "$runs" ]; do
    ta=$(cpu "$a")
    tb=$(cpu "$b")
    echo "$ta" >>"$tmp/a"
    echo "$tb" >>"$tmp/b"
    awk -v x="$ta" -v y="$tb" 'BEGIN { if (y > 0) printf "%.4f\n", x / y }' >>"$tmp/r"
    i=$((i + 1))
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "A cpu s median: $(median "$tmp/a")"
echo "B cpu s median: $(median "$tmp/b")"
echo "A/B median of pairs: $(median "$tmp/r") (pairs: $(wc -l <"$tmp/r"))"
