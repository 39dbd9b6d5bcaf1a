#!/usr/bin/env bash
# Runs the benchmarks: builds what is missing, then measures each one against a reference
# measured in the same run and prints the ratios. Not part of the test suite.
#
#   bench/run.sh                all benchmarks
#   bench/run.sh download ...   only the named ones
#
# BENCH_BUILD_DIR: build folder (default build-bench, an optimised build of its own);
# BENCH_RUNS: runs of each side, alternating, the best one counts (default 5; the segmented
# benchmark, whose times the rate limit sets, runs BENCH_SEGMENTED_RUNS times, default 1);
# BENCH_CONNECTIONS: connections per download in the job benchmark (default: the options');
# BENCH_OUT_DIR: where downloaded files land (default a RAM file system when there is one with
# room, so that the figures compare the clients rather than the disk's write-back).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${BENCH_RUNS:-5}
benchmarks=(download segmented analysis convert jobs capture hls speedlimit live joblist)
# The programs each benchmark runs.
declare -A programs=([download]=bench_download [segmented]=bench_download
    [analysis]=bench_analysis [convert]="bench_convert avformat.dll" [jobs]=bench_jobs
    [capture]="tessaly-capture bench_capture" [hls]=bench_hls [speedlimit]=bench_speedlimit
    [live]=bench_live [joblist]=bench_joblist)

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${benchmarks[@]}")
targets=()
for name in "${selected[@]}"; do
    if [ -z "${programs[$name]:-}" ]; then
        echo "No benchmark named \"$name\" (known: ${benchmarks[*]})" >&2
        exit 2
    fi
    read -ra more <<<"${programs[$name]}"
    targets+=("${more[@]}")
done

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
# BENCH_LOAD: "quiet", "loaded" (two busy processes run beside the measured ones, the same
# load every run, the reference's runs included) or "both" (the default) for the benchmarks that
# measure under load: download, jobs, hls, speedlimit and live.
load_pids=()
load_settings() {
    case "${BENCH_LOAD:-both}" in
    quiet) echo quiet ;;
    loaded) echo loaded ;;
    *) echo quiet loaded ;;
    esac
}
start_load() {
    local n
    for n in 1 2; do
        sh -c 'while :; do :; done' &
        load_pids+=($!)
    done
}
stop_load() {
    local pid
    for pid in "${load_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    load_pids=()
}
cleanup() {
    stop_load
    stop_nginx
    rm -rf "$work" "$outputs"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v t="$2" -v op="$3" \
    'BEGIN { ok = (op == "le") ? v <= t : v < t; print ok ? "met" : "MISSED" }'; }

# Serves folder $1 over HTTP on 127.0.0.1 with nginx under its own prefix, with the server
# directives $2 (optional); sets nginx_port.
start_nginx() {
    local docroot=$1 directives=${2:-} prefix="$work/nginx" port attempt
    mkdir -p "$prefix/temp"
    # The workers may run as another user: they must be able to read the files.
    chmod a+rx "$work" "$docroot"
    for attempt in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        cat >"$prefix/nginx.conf" <<EOF
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { worker_connections 1024; }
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
        $directives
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

# A 1 GiB file over HTTP from 127.0.0.1: curl against the job engine (bench_download) with one
# connection and with four (the default of "Connections per download"), quiet and loaded.
run_download() {
    local size=$((1024 * 1024 * 1024)) www="$work/www" out="$outputs/out.bin" setting
    mkdir -p "$www"
    head -c "$size" /dev/urandom >"$www/file.bin"
    start_nginx "$www"
    local url="http://127.0.0.1:$nginx_port/file.bin"
    echo "== download: 1 GiB over HTTP from 127.0.0.1 (nginx) into $out_base, best of $runs =="
    for setting in $(load_settings); do
        measure_download "$setting" || return 1
    done
    stop_nginx
    rm -rf "$out" "$www"
}

# The download benchmark's runs on one load setting; curl runs under the same load.
measure_download() {
    local setting=$1 best_curl= best_one= best_four= peak_kib=0 i t0 t1 line kib connections
    [ "$setting" = loaded ] && start_load
    for i in $(seq 1 "$runs"); do
        rm -f "$out"
        t0=$(now_ns)
        curl -s -o "$out" "$url"
        t1=$(now_ns)
        [ "$(stat -c %s "$out")" -eq "$size" ] || { echo "curl fetched a wrong size" >&2; return 1; }
        if [ -z "$best_curl" ] || [ $((t1 - t0)) -lt "$best_curl" ]; then best_curl=$((t1 - t0)); fi

        for connections in 1 4; do
            rm -f "$out"
            t0=$(now_ns)
            line=$("$build/bench/bench_download" "$url" "$out" "$connections")
            t1=$(now_ns)
            if [ "$i" -eq 1 ] && ! cmp -s "$out" "$www/file.bin"; then
                echo "bench_download ($connections connections) stored different bytes" >&2
                stop_load
                return 1
            fi
            if [ "$connections" -eq 1 ]; then
                if [ -z "$best_one" ] || [ $((t1 - t0)) -lt "$best_one" ]; then best_one=$((t1 - t0)); fi
            else
                if [ -z "$best_four" ] || [ $((t1 - t0)) -lt "$best_four" ]; then best_four=$((t1 - t0)); fi
            fi
            kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")
            if [ "$kib" -gt "$peak_kib" ]; then peak_kib=$kib; fi
        done
    done
    stop_load
    rm -f "$out"

    local ratio_one ratio_four peak_mib
    ratio_one=$(ratio "$best_one" "$best_curl")
    ratio_four=$(ratio "$best_four" "$best_curl")
    peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    echo "-- $setting --"
    echo "curl -s -o FILE URL       : $(seconds "$best_curl") s"
    echo "bench_download, 1 conn.   : $(seconds "$best_one") s, ratio $ratio_one (target <= 1.0: $(verdict "$ratio_one" 1.0 le))"
    echo "bench_download, 4 conn.   : $(seconds "$best_four") s, ratio $ratio_four (target <= 1.0: $(verdict "$ratio_four" 1.0 le))"
    echo "peak RSS of the app       : $peak_mib MiB (target < 100: $(verdict "$peak_mib" 100 lt))"
}

# A 256 MiB file from nginx on 127.0.0.1 that sends each connection at most 4 MiB/s: curl (one
# connection) and aria2c (8 connections) against the job engine with 4 and 8. The rate limit
# sets the times, so one run of each is the default (BENCH_SEGMENTED_RUNS).
run_segmented() {
    local size=$((256 * 1024 * 1024)) www="$work/www-seg" out="$outputs/seg.bin"
    local seg_runs=${BENCH_SEGMENTED_RUNS:-1} i t0 t1 best_curl= best_aria= best_4= best_8= n
    mkdir -p "$www"
    head -c "$size" /dev/urandom >"$www/file.bin"
    start_nginx "$www" "limit_rate 4m;"
    local url="http://127.0.0.1:$nginx_port/file.bin"
    better() { [ -z "$1" ] || [ "$2" -lt "$1" ]; }

    for i in $(seq 1 "$seg_runs"); do
        rm -f "$out"
        t0=$(now_ns)
        curl -s -o "$out" "$url"
        t1=$(now_ns)
        cmp -s "$out" "$www/file.bin" || { echo "curl fetched different bytes" >&2; return 1; }
        if better "$best_curl" $((t1 - t0)); then best_curl=$((t1 - t0)); fi

        rm -f "$out"
        t0=$(now_ns)
        aria2c -q -x 8 -s 8 -k 1M --allow-overwrite=true -d "$(dirname "$out")" \
            -o "$(basename "$out")" "$url"
        t1=$(now_ns)
        cmp -s "$out" "$www/file.bin" || { echo "aria2c fetched different bytes" >&2; return 1; }
        if better "$best_aria" $((t1 - t0)); then best_aria=$((t1 - t0)); fi

        for n in 4 8; do
            rm -f "$out"
            t0=$(now_ns)
            "$build/bench/bench_download" "$url" "$out" "$n" >/dev/null
            t1=$(now_ns)
            cmp -s "$out" "$www/file.bin" || { echo "bench_download ($n) stored different bytes" >&2; return 1; }
            if [ "$n" -eq 4 ]; then
                if better "$best_4" $((t1 - t0)); then best_4=$((t1 - t0)); fi
            else
                if better "$best_8" $((t1 - t0)); then best_8=$((t1 - t0)); fi
            fi
        done
    done
    stop_nginx
    rm -rf "$out" "$www"

    local speedup ratio_aria
    speedup=$(ratio "$best_curl" "$best_4")
    ratio_aria=$(ratio "$best_8" "$best_aria")
    echo "== segmented: 256 MiB from nginx on 127.0.0.1 at 4 MiB/s per connection, best of $seg_runs =="
    echo "curl (1 connection)        : $(seconds "$best_curl") s"
    echo "aria2c -x 8 -s 8 -k 1M     : $(seconds "$best_aria") s"
    echo "bench_download, 4 conn.    : $(seconds "$best_4") s, $speedup x curl (target >= 3.5: $(verdict 3.5 "$speedup" le))"
    echo "bench_download, 8 conn.    : $(seconds "$best_8") s, $ratio_aria x aria2c's time (target <= 1.1: $(verdict "$ratio_aria" 1.1 le))"
    echo "load average at the end    : $(cut -d' ' -f1-3 /proc/loadavg)"
}

# 100,000 message texts through the request analysis against a plain pass of the same
# substring searches over the same texts.
run_analysis() {
    echo "== analysis: 100,000 message texts =="
    "$build/bench/bench_analysis"
}

# A 60-second 720p clip converted to "MPEG-4 Video (*.mp4)" through the conversion engine (the
# console runner and the avformat.dll adapter) against the same ffmpeg command run directly.
run_convert() {
    if ! command -v ffmpeg >/dev/null; then
        echo "convert: ffmpeg is missing (scripts/deps.sh test installs it)" >&2
        return 1
    fi
    local clip="$work/clip720.mp4" line
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc=size=1280x720:rate=25:duration=60 \
        -f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 \
        -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
    line=$("$build/bench/bench_convert" "$build/bin" "$clip" "$outputs" "$runs")
    rm -f "$clip"

    convert_field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $line"; }
    local ratio_value
    ratio_value=$(convert_field ratio)
    echo "== convert: 60 s of 1280x720 to \"MPEG-4 Video (*.mp4)\", best of $runs =="
    echo "command              : $(sed -n 's/.*command="\(.*\)"$/\1/p' <<<"$line")"
    echo "ffmpeg directly      : $(convert_field direct_s) s"
    echo "through the engine   : $(convert_field engine_s) s"
    echo "time ratio           : $ratio_value (target <= 1.05: $(verdict "$ratio_value" 1.05 le))"
    echo "application CPU      : $(convert_field app_cpu_s) s per conversion ($(convert_field app_cpu_pct)% of its wall time)"
    echo "CPU of adapter+ffmpeg: $(convert_field converter_cpu_s) s (ffmpeg alone: $(convert_field ffmpeg_cpu_s) s)"
}

# 20 downloads at once in the job queue and its list model (Max simultaneous jobs = 20) from nginx on 127.0.0.1
# while 100 further files are offered: the event loop's lateness and the total throughput,
# against one curl fetching the same 20 files one after another.
run_jobs() {
    local jobs=20 offers=100 www="$work/www-jobs" base_size=$((50 * 1024 * 1024))
    local i urls=() best_curl= line t0 t1 total=0
    mkdir -p "$www/jobs" "$www/offers"
    head -c $((base_size + jobs * 4096)) /dev/urandom >"$work/jobs-base.bin"
    for i in $(seq 0 $((jobs - 1))); do
        head -c $((base_size + i * 4096)) "$work/jobs-base.bin" >"$www/jobs/file$i.flv"
        total=$((total + base_size + i * 4096))
    done
    for i in $(seq 0 $((offers - 1))); do
        head -c $((500000 + i * 1000)) "$work/jobs-base.bin" >"$www/offers/offer$i.flv"
    done
    rm -f "$work/jobs-base.bin"
    start_nginx "$www"
    local base="http://127.0.0.1:$nginx_port"

    for i in $(seq 0 $((runs - 1))); do
        local out="$outputs/curl" args=()
        mkdir -p "$out"
        for j in $(seq 0 $((jobs - 1))); do
            args+=("$base/jobs/file$j.flv" -o "$out/file$j.flv")
        done
        t0=$(now_ns)
        curl -s "${args[@]}"
        t1=$(now_ns)
        if [ -z "$best_curl" ] || [ $((t1 - t0)) -lt "$best_curl" ]; then best_curl=$((t1 - t0)); fi
        rm -rf "$out"
    done

    local curl_s curl_mibs setting
    curl_s=$(seconds "$best_curl")
    curl_mibs=$(awk -v b="$total" -v s="$curl_s" 'BEGIN { printf "%.1f", b / 1048576 / s }')
    echo "== jobs: $jobs downloads of 50 MiB at once while $offers files are offered, best of $runs =="
    echo "curl, one after another : $curl_s s ($curl_mibs MiB/s)"
    for setting in $(load_settings); do
        measure_jobs "$setting" || return 1
    done
    stop_nginx
    rm -rf "$www"
}

# The job benchmark's runs on one load setting ("quiet" or "loaded"); the best run counts.
measure_jobs() {
    local setting=$1 best_line= best_s= app_out="$outputs/app" line i s
    [ "$setting" = loaded ] && start_load
    for i in $(seq 1 "$runs"); do
        rm -rf "$app_out"
        mkdir -p "$app_out"
        line=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_jobs" "$base" "$jobs" "$offers" \
            "$root/src/app/setting.ini" "$app_out")
        if [ "$i" -eq 1 ] && ! cmp -s "$app_out/0_file$((jobs - 1)).flv" "$www/jobs/file$((jobs - 1)).flv"; then
            echo "bench_jobs stored different bytes" >&2
            stop_load
            return 1
        fi
        s=$(sed -n 's/.* seconds=\([^ ]*\).*/\1/p' <<<"$line")
        if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
            best_s=$s
            best_line=$line
        fi
    done
    stop_load
    rm -rf "$app_out"

    jobs_field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $best_line"; }
    local app_mibs p99 target=16
    [ "$setting" = loaded ] && target=50
    app_mibs=$(jobs_field mib_per_s)
    p99=$(jobs_field p99_ms)
    echo "-- $setting --"
    echo "job queue, 20 at once   : $(jobs_field seconds) s ($app_mibs MiB/s), $(jobs_field complete) finished"
    echo "throughput ratio app/curl: $(ratio "$app_mibs" "$curl_mibs") (target >= 0.9: $(verdict 0.9 "$(ratio "$app_mibs" "$curl_mibs")" le))"
    echo "offers judged            : $(jobs_field offers) offered, $(jobs_field offer_dialogs) passed the size judgement"
    echo "event-loop lateness      : p50 $(jobs_field p50_ms) ms, p99 $p99 ms, max $(jobs_field max_ms) ms over $(jobs_field ticks) ticks (target p99 < $target: $(verdict "$p99" "$target" lt))"
}

# 200,000 keep-alive HTTP requests to nginx on 127.0.0.1 watched by the capture helper, against
# tcpdump -w /dev/null on the same load (needs root or the helper's setcap; skipped otherwise).
run_capture() {
    "$root/bench/bench_capture.sh" "$build"
}

# A 10-minute 720p HLS stream (2 s segments, AES-128) from nginx on 127.0.0.1 limited to 2 MB/s
# per connection: the stream transfer with 4 connections (the goal) and with 8 against ffmpeg,
# which fetches one segment at a time; quiet and loaded.
run_hls() {
    local www="$work/www-hls" setting
    mkdir -p "$www"
    head -c 16 /dev/urandom >"$www/key.bin"
    printf 'key.bin\n%s\n%s\n' "$www/key.bin" "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
        >"$work/key.info"
    (cd "$www" && ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc2=size=1280x720:rate=25:duration=600 \
        -f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 \
        -vf noise=alls=24:allf=t -c:v libx264 -preset ultrafast -b:v 1500k -maxrate 1500k -bufsize 3000k -g 50 \
        -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \
        -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod \
        -hls_key_info_file "$work/key.info" -hls_segment_filename 'v%04d.ts' media.m3u8)
    printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1700000,RESOLUTION=1280x720\nmedia.m3u8\n' \
        >"$www/master.m3u8"
    local source_s
    source_s=$(awk -F'[:,]' '/^#EXTINF/ { s += $2 } END { printf "%.3f", s }' "$www/media.m3u8")
    # Small files leave in one write with sendfile, before the rate limit acts: written in
    # pieces, each segment is held to the rate.
    start_nginx "$www" "limit_rate 2m; sendfile off; output_buffers 1 32k;"
    local url="http://127.0.0.1:$nginx_port/master.m3u8"
    local size
    size=$(du -sh "$www" | cut -f1)
    echo "== hls: 10 min 1280x720 HLS, 2 s segments, AES-128, nginx limit_rate 2m, best of $runs =="
    for setting in $(load_settings); do
        measure_hls "$setting" || return 1
    done
    stop_nginx
    rm -rf "$www"
}

# The stream benchmark's runs on one load setting; ffmpeg runs under the same load.
measure_hls() {
    local setting=$1 best_ff= best_4= best_8= i t0 t1 n
    local ff_out="$outputs/ffmpeg.mp4" app_out="$outputs/app.mp4"
    [ "$setting" = loaded ] && start_load
    for i in $(seq 1 "$runs"); do
        rm -f "$ff_out" "$app_out"
        t0=$(now_ns)
        ffmpeg -nostdin -hide_banner -loglevel error -y -i "$url" -c copy "$ff_out"
        t1=$(now_ns)
        if [ -z "$best_ff" ] || [ $((t1 - t0)) -lt "$best_ff" ]; then best_ff=$((t1 - t0)); fi
        # The 4-connection copy is the one looked at below.
        for n in 8 4; do
            rm -f "$app_out"
            t0=$(now_ns)
            "$build/bench/bench_hls" "$url" "$app_out" "$n" >/dev/null
            t1=$(now_ns)
            if [ "$n" -eq 4 ]; then
                if [ -z "$best_4" ] || [ $((t1 - t0)) -lt "$best_4" ]; then best_4=$((t1 - t0)); fi
            else
                if [ -z "$best_8" ] || [ $((t1 - t0)) -lt "$best_8" ]; then best_8=$((t1 - t0)); fi
            fi
        done
    done
    stop_load
    local app_s errors speedup speedup_8 difference
    app_s=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$app_out")
    errors=$(ffprobe -v error -i "$app_out" 2>&1 | wc -l)
    speedup=$(ratio "$best_ff" "$best_4")
    speedup_8=$(ratio "$best_ff" "$best_8")
    difference=$(awk -v a="$app_s" -v b="$source_s" 'BEGIN { d = a - b; if (d < 0) d = -d; printf "%.3f", d }')
    # Each stream of the joined file lasts as long as in ffmpeg's copy of the same address:
    # the largest difference over the streams, against one frame at 25 frames a second.
    local timing
    timing=$(join -t, <(ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 "$ff_out" | sort) \
        <(ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 "$app_out" | sort) |
        awk -F, '{ d = $2 - $3; if (d < 0) d = -d; if (d > m) m = d; s = s $1 " " $2 "/" $3 " s, " }
            END { printf "%sdifference %.3f s (target <= 0.04: %s)", s, m, (NR >= 1 && m <= 0.04) ? "met" : "MISSED" }')
    echo "-- $setting --"
    echo "ffmpeg -i URL -c copy : $(seconds "$best_ff") s"
    echo "stream transfer (4)   : $(seconds "$best_4") s"
    echo "speed-up (4)          : $speedup (target >= 3: $(awk -v v="$speedup" 'BEGIN { print ((v >= 3) ? "met" : "MISSED") }'))"
    echo "stream transfer (8)   : $(seconds "$best_8") s, speed-up $speedup_8"
    echo "duration source/out   : $source_s s / $app_s s, difference $difference s (target <= 0.1: $(verdict "$difference" 0.1 le))"
    echo "ffprobe error lines   : $errors"
    echo "streams ffmpeg/ours   : $timing"
    echo "served / joined size  : $size / $(du -sh "$app_out" | cut -f1)"
    rm -f "$ff_out" "$app_out"
}

# Downloads from nginx on 127.0.0.1 under the speed limits, 20 s each once past the start: 3 jobs
# (4 connections each) under a global 2 MiB/s, and one job under its own 512 KiB/s. The
# reference is curl --limit-rate at the same rate from the same server over the same time.
run_speedlimit() {
    local www="$work/www-limit" seconds=20 out="$outputs/limit" line rate each curl_bytes
    mkdir -p "$www" "$out"
    # Larger than 22 s at the highest rate asked, so that nothing completes while measured.
    head -c $((256 * 1024 * 1024)) /dev/zero >"$www/file.bin"
    start_nginx "$www"
    local url="http://127.0.0.1:$nginx_port/file.bin"
    limit_row() { # label jobs global_kib job_kib target_kib
        line=$("$build/bench/bench_speedlimit" "$url" "$out" "$2" "$3" "$4" "$seconds")
        rm -f "$out"/*
        rate=$(sed -n 's/.* kib_per_s=\([^ ]*\).*/\1/p' <<<" $line")
        each=$(sed -n 's/.* each_kib_per_s=\([^ ]*\).*/\1/p' <<<" $line")
        curl_bytes=$(curl -s -o /dev/null --limit-rate "$5k" --max-time $((seconds + 2)) \
            -w '%{size_download}' "$url" || true)
        local curl_rate deviation ratio_curl
        curl_rate=$(awk -v b="$curl_bytes" -v s=$((seconds + 2)) 'BEGIN { printf "%.1f", b / 1024 / s }')
        deviation=$(awk -v r="$rate" -v t="$5" 'BEGIN { d = (r - t) / t * 100; printf "%+.1f", d }')
        ratio_curl=$(ratio "$rate" "$curl_rate")
        echo "$1: $rate KiB/s (jobs: $each), ${deviation} % off $5 KiB/s (target within 5 %: $(awk -v d="$deviation" 'BEGIN { if (d < 0) d = -d; print (d <= 5) ? "met" : "MISSED" }'))"
        echo "    curl --limit-rate ${5}k, same server: $curl_rate KiB/s; ratio ours/curl $ratio_curl"
    }
    echo "== speedlimit: downloads from nginx on 127.0.0.1 held by the limits, ${seconds} s after a 2 s start =="
    local setting
    for setting in $(load_settings); do
        echo "-- $setting --"
        [ "$setting" = loaded ] && start_load
        limit_row "3 jobs, global 2 MiB/s      " 3 2048 0 2048
        limit_row "1 job, its own 512 KiB/s    " 1 0 512 512
        stop_load
    done
    stop_nginx
    rm -rf "$www" "$out"
}

# A live HLS playlist (bench/live_hls_server.py) that brings 200,000 new segments at every
# reload, recorded for 60 s by the stream engine: the growth of its resident size. The references
# are its own sizes earlier in the same run (at the first segment, and at 10 s).
run_live() {
    local setting
    echo "== live: HLS playlist bringing 200,000 segments per reload (2 s), recorded for 60 s =="
    for setting in $(load_settings); do
        echo "-- $setting --"
        [ "$setting" = loaded ] && start_load
        measure_live || { stop_load; return 1; }
        stop_load
    done
}

measure_live() {
    local server_pid port line field
    exec {live_fd}< <(exec python3 "$root/bench/live_hls_server.py" 200000 2)
    server_pid=$!
    read -r -t 10 port <&"$live_fd"
    mkdir -p "$outputs/live"
    line=$("$build/bench/bench_live" "http://127.0.0.1:$port/live.m3u8" "$outputs/live" 60) || true
    kill "$server_pid" 2>/dev/null || true
    exec {live_fd}<&-
    rm -rf "$outputs/live"
    field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $line"; }
    local series steady
    series=$(field rss_every_10s_mib)
    # From the first sample (10 s, a few reloads in) to the last (60 s): what the stream's
    # length adds.
    steady=$(awk -F, '{ printf "%.1f", $NF - $1 }' <<<"$series")
    echo "resident size            : $(field rss_before_mib) MiB at start, $(field rss_baseline_mib) MiB at the first segment, peak $(field rss_peak_mib) MiB"
    echo "every 10 s (MiB)         : $series"
    echo "growth from 10 s to 60 s : $steady MiB (target < 50: $(verdict "$steady" 50 lt))"
    echo "growth from first segment: $(field growth_mib) MiB (one reload's new window held beside the queued one)"
    echo "segments                 : $(field segments_done) fetched of $(field segments_listed) listed"
}

# A saved list of 10,000 jobs opened by the job queue and its list model, and 2,000 changes of
# state (and as many of progress) while the list is kept on disk. The references, from the same
# run: the file read and parsed alone, and one synchronous save of the whole list on the
# user-interface thread (the cost of each change of state before the saver's own thread).
run_joblist() {
    local jobs=10000 changes=2000 setting i line best_line= best_open= open
    for setting in $(load_settings); do
        best_line=
        best_open=
        [ "$setting" = loaded ] && start_load
        for i in $(seq 1 "$runs"); do
            line=$("$build/bench/bench_joblist" "$root/src/app/setting.ini" "$jobs" "$changes") || {
                echo "bench_joblist failed: $line" >&2
                stop_load
                return 1
            }
            open=$(sed -n 's/.* open_ms=\([^ ]*\).*/\1/p' <<<" $line")
            if [ -z "$best_open" ] || awk -v a="$open" -v b="$best_open" 'BEGIN { exit !(a < b) }'; then
                best_open=$open
                best_line=$line
            fi
        done
        stop_load
        joblist_field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $best_line"; }
        local parse p99 max sync
        parse=$(joblist_field parse_ms)
        p99=$(joblist_field state_p99_ms)
        max=$(joblist_field state_max_ms)
        sync=$(joblist_field sync_save_ms)
        [ "$setting" = quiet ] &&
            echo "== joblist: $jobs saved jobs ($(joblist_field file_mib) MiB), $changes changes of state, best of $runs (by open time) =="
        echo "-- $setting --"
        echo "open (queue + model)     : $best_open ms; reference (read + parse the file): $parse ms, ratio $(ratio "$best_open" "$parse") (target <= 1000 ms: $(verdict "$best_open" 1000 le))"
        echo "change of state, UI wall : p50 $(joblist_field state_p50_ms) ms, p99 $p99 ms, max $max ms (target p99 <= 2 ms: $(verdict "$p99" 2 le))"
        echo "change of state, UI CPU  : p99 $(joblist_field state_cpu_p99_ms) ms, max $(joblist_field state_cpu_max_ms) ms (target p99 <= 2 ms: $(verdict "$(joblist_field state_cpu_p99_ms)" 2 le))"
        echo "progress change, UI      : p99 $(joblist_field progress_p99_ms) ms, max $(joblist_field progress_max_ms) ms"
        echo "reference: a look-up in the same loop (the machine's own delays): p99 $(joblist_field lookup_p99_ms) ms, max $(joblist_field lookup_max_ms) ms"
        echo "reference: one synchronous save of the whole list: $sync ms; p99 / it: $(ratio "$p99" "$sync")"
        echo "flush at exit            : $(joblist_field flush_ms) ms; saved waiting rows: $(joblist_field saved_waiting) of $changes"
    done
}

for name in "${selected[@]}"; do
    "run_$name"
done
