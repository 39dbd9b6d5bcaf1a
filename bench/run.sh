#!/usr/bin/env bash
# Runs the benchmarks: builds what is missing, then measures each one against a reference
# measured in the same run and prints the ratios. Not part of the test suite.
#
#   bench/run.sh                all benchmarks
#   bench/run.sh download ...   only the named ones
#
# BENCH_BUILD_DIR: build folder (default build-bench, an optimised build of its own);
# BENCH_RUNS: runs of each side, alternating, the best one counts (default 5);
# BENCH_OUT_DIR: where downloaded files land (default a RAM file system when there is one with
# room, so that the figures compare the clients rather than the disk's write-back).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${BENCH_RUNS:-5}
benchmarks=(download analysis)
# Every benchmark program the benchmarks above run.
targets=(bench_download bench_analysis)

"$root/scripts/deps.sh" bench
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-bench.XXXXXX")
out_base=${BENCH_OUT_DIR:-}
if [ -z "$out_base" ]; then
    out_base=$work
    if [ -d /dev/shm ] && [ -w /dev/shm ] &&
        [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((3 * 1024 * 1024)) ]; then
        out_base=/dev/shm
    fi
fi
outputs=$(mktemp -d "$out_base/tessaly-bench-out.XXXXXX")
nginx_pid=
stop_nginx() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        nginx_pid=
    fi
}
cleanup() {
    stop_nginx
    rm -rf "$work" "$outputs"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v t="$2" -v op="$3" \
    'BEGIN { ok = (op == "le") ? v <= t : v < t; print ok ? "met" : "MISSED" }'; }

# Serves folder $1 over HTTP on 127.0.0.1 with nginx under its own prefix; sets nginx_port.
start_nginx() {
    local docroot=$1 prefix="$work/nginx" port attempt
    mkdir -p "$prefix/temp"
    # The workers may run as another user: they must be able to read the files.
    chmod a+rx "$work" "$docroot"
    for attempt in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        cat >"$prefix/nginx.conf" <<EOF
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path $prefix/temp/body;
    proxy_temp_path $prefix/temp/proxy;
    fastcgi_temp_path $prefix/temp/fastcgi;
    uwsgi_temp_path $prefix/temp/uwsgi;
    scgi_temp_path $prefix/temp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $docroot;
    }
}
EOF
        if nginx -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" 2>/dev/null; then
            for _ in $(seq 1 50); do
                [ -s "$prefix/nginx.pid" ] && break
                sleep 0.1
            done
            nginx_pid=$(cat "$prefix/nginx.pid")
            nginx_port=$port
            return 0
        fi
    done
    echo "nginx could not be started:" >&2
    cat "$prefix/error.log" >&2 || true
    return 1
}

# A 1 GiB file over HTTP from 127.0.0.1: curl against the job engine (bench_download).
run_download() {
    local size=$((1024 * 1024 * 1024)) www="$work/www" out="$outputs/out.bin"
    local best_curl= best_app= peak_kib=0 i t0 t1 line kib
    mkdir -p "$www"
    head -c "$size" /dev/urandom >"$www/file.bin"
    start_nginx "$www"
    local url="http://127.0.0.1:$nginx_port/file.bin"

    for i in $(seq 1 "$runs"); do
        rm -f "$out"
        t0=$(now_ns)
        curl -s -o "$out" "$url"
        t1=$(now_ns)
        [ "$(stat -c %s "$out")" -eq "$size" ] || { echo "curl fetched a wrong size" >&2; return 1; }
        if [ -z "$best_curl" ] || [ $((t1 - t0)) -lt "$best_curl" ]; then best_curl=$((t1 - t0)); fi

        rm -f "$out"
        t0=$(now_ns)
        line=$("$build/bench/bench_download" "$url" "$out")
        t1=$(now_ns)
        if [ "$i" -eq 1 ] && ! cmp -s "$out" "$www/file.bin"; then
            echo "bench_download stored different bytes" >&2
            return 1
        fi
        if [ -z "$best_app" ] || [ $((t1 - t0)) -lt "$best_app" ]; then best_app=$((t1 - t0)); fi
        kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")
        if [ "$kib" -gt "$peak_kib" ]; then peak_kib=$kib; fi
    done
    stop_nginx
    rm -rf "$out" "$www"

    local time_ratio peak_mib
    time_ratio=$(ratio "$best_app" "$best_curl")
    peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    echo "== download: 1 GiB over HTTP from 127.0.0.1 (nginx) into $out_base, best of $runs =="
    echo "curl -s -o FILE URL  : $(seconds "$best_curl") s"
    echo "bench_download       : $(seconds "$best_app") s"
    echo "time ratio app/curl  : $time_ratio (target <= 1.0: $(verdict "$time_ratio" 1.0 le))"
    echo "peak RSS of the app  : $peak_mib MiB (target < 100: $(verdict "$peak_mib" 100 lt))"
}

# 100,000 message texts through the request analysis against a plain pass of the same
# substring searches over the same texts.
run_analysis() {
    echo "== analysis: 100,000 message texts =="
    "$build/bench/bench_analysis"
}

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${benchmarks[@]}")
for name in "${selected[@]}"; do
    if ! declare -F "run_$name" >/dev/null; then
        echo "No benchmark named \"$name\" (known: ${benchmarks[*]})" >&2
        exit 2
    fi
    "run_$name"
done
