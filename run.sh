#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tessaly from build/bin/.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
# The capture helper's one privilege (it drops it once its capture is open). Only a helper that
# no one but its owner may change gets it: whoever can write the file, or replace it in its
# folder, could otherwise slip in a program of their own just before setcap.
grant_capture() {
    local helper=build/bin/tessaly-capture
    local folder reason=
    folder=$(dirname "$helper")
    if [ "$(id -u)" -ne 0 ]; then
        echo "Not root: no capability granted to $helper (capture works only if it has"
        echo "cap_net_raw already; see the README's \"Let it see the traffic\")."
        return
    fi
    if [ -L "$helper" ] || [ ! -f "$helper" ]; then
        reason="it is not a regular file"
    elif [ -n "$(find "$helper" -maxdepth 0 -perm /022)" ]; then
        reason="group or others may write to it (chmod go-w $helper)"
    else
        for dir in "$folder" "$(dirname "$folder")"; do
            if [ -n "$(find "$dir" -maxdepth 0 -perm /002)" ]; then
                reason="others may write to its folder $dir (chmod o-w $dir)"
                break
            fi
        done
    fi
    if [ -n "$reason" ]; then
        setcap -r "$helper" 2>/dev/null || true
        echo "Not granting cap_net_raw to $helper: $reason. Tessaly will start without capture."
        return
    fi
    setcap cap_net_raw=eip "$helper"
    echo "Granted cap_net_raw to $helper (mode $(stat -c %a "$helper"), owner $(stat -c %U "$helper"))."
}
grant_capture
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Tessaly under Xvfb (a virtual X display)."
    exec xvfb-run -a -s "-screen 0 1280x800x24" ./build/bin/tessaly "$@"
fi
exec ./build/bin/tessaly "$@"
