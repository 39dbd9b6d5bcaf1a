#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "build", "test", "run", "bench" or
# "fuzz" (the capture decoder's libFuzzer target, built with clang).
set -euo pipefail

purpose=${1:-build}
packages=(build-essential cmake pkg-config qt6-base-dev qt6-svg-dev libgl-dev libpcap-dev libssl-dev libsecret-1-dev ccache)
case "$purpose" in
test)
    packages+=(ffmpeg rtmpdump curl python3 nginx-light libnginx-mod-rtmp libcap2-bin)
    # The desktop test: Xvfb, a tray host and a notification daemon on a private bus.
    packages+=(xvfb xauth trayer dunst dbus-daemon dbus-bin)
    # The keyring test: a Secret Service on a private session bus.
    packages+=(gnome-keyring)
    # The update test: a test CA, the desktop's file handlers.
    packages+=(openssl xdg-utils file shared-mime-info)
    # The browser end-to-end tests: Chromium and Firefox ESR under Xvfb, the NSS tools for the
    # test CA, node for the drivers. A node from another source brings its own npm; Debian's
    # would clash.
    packages+=(chromium firefox-esr libnss3-tools)
    command -v node >/dev/null 2>&1 || packages+=(nodejs)
    command -v npm >/dev/null 2>&1 || packages+=(npm)
    ;;
run) packages+=(ffmpeg rtmpdump xvfb xauth libcap2-bin) ;;
bench) packages+=(nginx-light curl wrk tcpdump aria2) ;;
fuzz) packages+=(clang libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get)
elif command -v sudo >/dev/null 2>&1; then
    apt_get=(sudo env DEBIAN_FRONTEND=noninteractive apt-get)
else
    echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi
"${apt_get[@]}" update -q
"${apt_get[@]}" install -y -q --no-install-recommends "${missing[@]}"
