#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the host need.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed only when something must be installed. This is the one list of
# system packages.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache git
    # core: crypto, JSON, Unicode, the FFT of chirp correlation
    libssl-dev nlohmann-json3-dev libicu-dev libfftw3-dev
    # transport: sockets, discovery, USB multiplexing
    libasio-dev libavahi-client-dev libplist-dev
    # host platform: secrets, sleep and session, settings
    libsecret-1-dev libsystemd-dev
    # host platform: reaching the X11 server for the permission checks, virtual
    # displays as RandR monitors, window lookups by EWMH, screen capture
    # (MIT-SHM, XDamage), pointer events (XInput2, XFixes), input posted through
    # XTest with XKB (the host's own key repeat off, the modifier and lock state)
    libxcb1-dev libxcb-randr0-dev libxcb-ewmh-dev libxcb-shm0-dev libxcb-damage0-dev
    libxcb-xfixes0-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-xkb-dev
    # video: encoding (libx264, libx265, VAAPI), decoding and scaling
    libavcodec-dev libavutil-dev libswscale-dev
    # services that tests start privately: D-Bus, Secret Service, Avahi, logind mock
    dbus gnome-keyring avahi-daemon iproute2 python3-dbusmock
    # application shell: Qt 6 Widgets; a private X server, window manager and tray
    # host for the window tests, screenshots, and fonts that cover Hangul
    qt6-base-dev xvfb xauth x11-utils x11-xserver-utils openbox trayer imagemagick fonts-noto-cjk
    # an outside judge of where the input tests put the X pointer
    xdotool
    # the simulated receiver's record of what it played
    libsndfile1-dev
    # logging
    libspdlog-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # system sound: capture, output isolation and the host's own channel
    # through the sound server; a private daemon and its tools for the tests
    libpulse-dev pulseaudio pulseaudio-utils
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
