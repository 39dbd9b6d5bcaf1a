#!/usr/bin/env bash
# The capture helper under load: nginx answers keep-alive HTTP on 127.0.0.1, wrk sends
# BENCH_CAPTURE_REQUESTS requests (default 200,000) while tessaly-capture watches loopback and
# hands its texts to the application's receiver (bench_capture). Then the same load once more
# under `tcpdump -w /dev/null`, the reference. Reports the share of requests whose text reached
# the receiver, pcap's drop counters and the CPU seconds per 100,000 requests of both.
#
#   bench/bench_capture.sh [BUILD_DIR]
#
# Capturing needs root, or the helper granted CAP_NET_RAW with setcap; otherwise it is skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BENCH_BUILD_DIR:-$root/build-bench}}
requests=${BENCH_CAPTURE_REQUESTS:-200000}
connections=8

"$root/scripts/deps.sh" bench
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target tessaly-capture bench_capture >/dev/null
helper=$build/bin/tessaly-capture
receiver=$build/bench/bench_capture

if [ "$(id -u)" -ne 0 ] && ! getcap "$helper" 2>/dev/null | grep -q cap_net_raw; then
    echo "== capture: skipped (needs root, or: sudo setcap cap_net_raw=eip $helper) =="
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-bench-capture.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
# CPU seconds a running process has used so far.
cpu_of() { awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / t }' "/proc/$1/stat"; }
# Waits until a process has used no CPU for a second: it has caught up with the traffic.
wait_idle() {
    local previous=-1 now
    for _ in $(seq 1 120); do
        now=$(cpu_of "$1")
        [ "$now" = "$previous" ] && return 0
        previous=$now
        sleep 1
    done
}

# nginx with keep-alive and a request counter, under its own prefix.
mkdir -p "$work/nginx/temp" "$work/www/bench"
head -c 1024 /dev/urandom >"$work/www/bench/clip.flv"
chmod -R a+rX "$work"
port=
for _ in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    client_body_temp_path $work/nginx/temp/body;
    proxy_temp_path $work/nginx/temp/proxy;
    fastcgi_temp_path $work/nginx/temp/fastcgi;
    uwsgi_temp_path $work/nginx/temp/uwsgi;
    scgi_temp_path $work/nginx/temp/scgi;
    server {
        listen 127.0.0.1:$candidate;
        root $work/www;
        location = /status { stub_status; }
    }
}
EOF
    if nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" 2>/dev/null; then
        for _ in $(seq 1 50); do
            [ -s "$work/nginx/nginx.pid" ] && break
            sleep 0.1
        done
        pids+=("$(cat "$work/nginx/nginx.pid")")
        port=$candidate
        break
    fi
done
[ -n "$port" ] || { echo "nginx could not be started" >&2; exit 1; }
url="http://127.0.0.1:$port/bench/clip.flv"
# Requests nginx has answered, less the one asking.
served() { curl -s "http://127.0.0.1:$port/status" | awk 'NR == 3 { print $3 }'; }

cat >"$work/limit.lua" <<EOF
local done = 0
response = function(status, headers, body)
    done = done + 1
    if done >= $requests then wrk.thread:stop() end
end
EOF
# Drives the load; prints how many requests nginx answered meanwhile. wrk's thread stops
# sending at the count, but wrk itself sleeps out its duration: it is interrupted once nginx
# has answered them all.
drive() {
    local before after wrk_pid polls=0
    before=$(served)
    wrk -t1 -c"$connections" -d600s -s "$work/limit.lua" "$url" >"$work/wrk.out" &
    wrk_pid=$!
    while kill -0 "$wrk_pid" 2>/dev/null; do
        sleep 0.2
        polls=$((polls + 1))
        if [ $(($(served) - before - polls)) -ge "$requests" ]; then
            sleep 0.5
            kill -INT "$wrk_pid" 2>/dev/null || true
        fi
    done
    wait "$wrk_pid" || true
    after=$(served)
    # Less the counter's own requests.
    echo $((after - before - polls - 1))
}

# 1. The helper and the application's receiver.
"$receiver" "$work/receiver.sock" "GET /bench/clip.flv HTTP/1.1" >"$work/receiver.out" &
receiver_pid=$!
pids+=("$receiver_pid")
for _ in $(seq 1 50); do
    grep -q ready "$work/receiver.out" && break
    sleep 0.1
done
"$helper" --socket "$work/receiver.sock" -i lo --stats 2>"$work/helper.err" &
helper_pid=$!
pids+=("$helper_pid")
sleep 1
kill -0 "$helper_pid" 2>/dev/null || { cat "$work/helper.err" >&2; exit 1; }
helper_served=$(drive)
wait_idle "$helper_pid"
helper_cpu=$(cpu_of "$helper_pid")
kill -TERM "$helper_pid"
wait "$helper_pid" || true
sleep 1
kill -TERM "$receiver_pid"
wait "$receiver_pid" || true
stats=$(grep 'received=' "$work/helper.err" || true)
field() { sed -n "s/.*[ :]$1=\([0-9.]*\).*/\1/p" <<<"$stats"; }
helper_drops=$(($(field dropped) + $(field ifdropped)))
unsent=$(field unsent)
texts=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' "$work/receiver.out")

# 2. tcpdump on the same load.
tcpdump -i lo -s 262144 -w /dev/null tcp 2>"$work/tcpdump.err" &
tcpdump_pid=$!
pids+=("$tcpdump_pid")
sleep 1
tcpdump_served=$(drive)
wait_idle "$tcpdump_pid"
tcpdump_cpu=$(cpu_of "$tcpdump_pid")
kill -INT "$tcpdump_pid"
wait "$tcpdump_pid" || true
tcpdump_drops=$(sed -n 's/^\([0-9]*\) packets dropped by kernel.*/\1/p' "$work/tcpdump.err")

per100k() { awk -v c="$1" -v n="$2" 'BEGIN { printf "%.3f", c * 100000 / n }'; }
helper_per=$(per100k "$helper_cpu" "$helper_served")
tcpdump_per=$(per100k "$tcpdump_cpu" "$tcpdump_served")
share=$(awk -v t="$texts" -v n="$helper_served" 'BEGIN { printf "%.3f", 100 * t / n }')
met() { [ "$1" = "$2" ] && echo met || echo MISSED; }

echo "== capture: $requests keep-alive HTTP requests to nginx on 127.0.0.1 (wrk, $connections connections) =="
echo "requests answered (helper run)       : $helper_served"
echo "request texts at the receiver        : $texts ($share %, target 100 %: $(met "$texts" "$helper_served"))"
echo "pcap drops, helper                   : $helper_drops (target 0: $(met "$helper_drops" 0))"
echo "texts dropped for a slow receiver    : ${unsent:-?}"
echo "helper CPU per 100,000 requests      : $helper_per s ($helper_cpu s, $(field packets) packets decoded)"
echo "tcpdump -w /dev/null, same load      : $tcpdump_per s per 100,000 ($tcpdump_cpu s for $tcpdump_served requests, drops ${tcpdump_drops:-?})"
echo "CPU ratio helper/tcpdump             : $(awk -v a="$helper_per" -v b="$tcpdump_per" 'BEGIN { printf "%.2f", a / b }')"
