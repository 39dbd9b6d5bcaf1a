#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer), runs
# each for a while, one after the other, and prints per target the executions, the time and the
# crashes. Not part of the test suite.
#
#   bench/fuzz.sh                   every target for 600 s
#   bench/fuzz.sh 60                every target for 60 s
#   bench/fuzz.sh 60 inifile ...    only the named ones ("inifile" or "fuzz_inifile")
#
# FUZZ_BUILD_DIR: build folder (default build-fuzz). The corpora grow in <build>/corpus/<target>
# from one run to the next; what crashed lies in <build>/findings/<target>/ (replay one with
# "<build>/.../fuzz_<target> FILE"). FUZZ_JOBS: build jobs (default 2). The exit status is 1
# when any target crashed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=600
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi

# Every target: name, then where its binary, seeds and dictionary are.
declare -A binary seeds dict
binary[capture]=$build/hook/fuzz_capture
dict[capture]=$root/hook/fuzz_capture.dict
for source in "$root"/tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    name=${name#fuzz_}
    binary[$name]=$build/tests/fuzz/fuzz_$name
    seeds[$name]=$root/tests/fuzz/seeds/$name
    dict[$name]=$root/tests/fuzz/$name.dict
done

targets=()
for name in "$@"; do
    name=${name#fuzz_}
    if [ -z "${binary[$name]:-}" ]; then
        echo "No such fuzz target: $name (there are: $(printf '%s\n' "${!binary[@]}" | sort | xargs))" >&2
        exit 2
    fi
    targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(printf '%s\n' "${!binary[@]}" | sort)

"$root/scripts/deps.sh" fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSALY_FUZZ=ON \
        "${launcher[@]}" >/dev/null
fi
build_targets=()
for name in "${targets[@]}"; do
    build_targets+=("fuzz_$name")
    [ "$name" = capture ] && build_targets+=(fuzz_capture_seeds)
done
mkdir -p "$build"
if ! cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "${build_targets[@]}" \
    >"$build/fuzz-build.log" 2>&1; then
    tail -30 "$build/fuzz-build.log" >&2
    exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

results=()
crashed=0
for name in "${targets[@]}"; do
    corpus=$build/corpus/$name
    findings=$build/findings/$name
    mkdir -p "$corpus" "$findings"
    if [ "$name" = capture ]; then
        "$build/hook/fuzz_capture_seeds" "$corpus"
    elif [ -d "${seeds[$name]}" ]; then
        cp -n "${seeds[$name]}"/* "$corpus"/
    fi
    options=(-max_total_time="$seconds" -timeout=10 -fork=1 -ignore_crashes=1 -ignore_timeouts=1
        -ignore_ooms=1 -artifact_prefix="$findings/")
    [ -f "${dict[$name]}" ] && options+=(-dict="${dict[$name]}")
    log=$work/$name.log
    echo "fuzz_$name: $seconds s (log: $findings/last.log)" >&2
    find "$findings" -type f ! -name last.log | sort >"$work/before"
    start=$(date +%s)
    # The fork mode goes on after a crash, so that one run counts every crash of its time.
    # What a crashed job leaves in its temporary folder goes with the work folder.
    (cd "$work" && TMPDIR=$work nice -n 10 "${binary[$name]}" "${options[@]}" "$corpus") \
        >"$log" 2>&1 || true
    elapsed=$(($(date +%s) - start))
    cp "$log" "$findings/last.log"
    # "#<runs>: cov: ... oom/timeout/crash: <o>/<t>/<c> time: ..."
    stats=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
    runs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$stats")
    problems=$(sed -nE 's|.*oom/timeout/crash: ([0-9]+/[0-9]+/[0-9]+).*|\1|p' <<<"$stats")
    IFS=/ read -r ooms timeouts crashes <<<"${problems:-0/0/0}"
    # The last stats line may come before the last job's end: its findings count as well.
    new=$(find "$findings" -type f ! -name last.log | sort | comm -13 "$work/before" -)
    count() { grep -c "^$findings/$1-" <<<"$new" || true; }
    crashes=$((crashes > $(count crash) ? crashes : $(count crash)))
    timeouts=$((timeouts > $(count timeout) ? timeouts : $(count timeout)))
    ooms=$((ooms > $(count oom) ? ooms : $(count oom)))
    if [ -z "$runs" ]; then
        # The run never got going: the fuzzer itself failed (its log tells why).
        crashes=1
        tail -20 "$log" >&2
    fi
    [ $((crashes + timeouts + ooms)) -gt 0 ] && crashed=1
    results+=("$(printf '%-22s %12s %7ss %8s %9s %5s' "fuzz_$name" "${runs:-0}" "$elapsed" \
        "$crashes" "$timeouts" "$ooms")")
done

printf '%-22s %12s %8s %8s %9s %5s\n' target executions time crashes timeouts ooms
printf '%s\n' "${results[@]}"
exit "$crashed"
