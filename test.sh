#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   ./test.sh            the suite in the normal build (build/)
#   ./test.sh sanitize   the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#                        (build-sanitize/); any sanitizer report fails the test that made it
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh test
build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = sanitize ]; then
    build=build-sanitize
    flags+=(-DTESSALY_SANITIZE=ON)
    # Leak reports are off: Qt's own caches and plugins stay allocated until exit and would
    # drown a real report. Every other finding aborts the process, so its test fails.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${flags[@]}"
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
