#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tessaly from build/bin/.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
# The capture helper's one privilege (it drops it once its capture is open).
if [ "$(id -u)" -eq 0 ]; then
    setcap cap_net_raw=eip build/bin/tessaly-capture
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Tessaly under Xvfb (a virtual X display)."
    exec xvfb-run -a -s "-screen 0 1280x800x24" ./build/bin/tessaly "$@"
fi
exec ./build/bin/tessaly "$@"
