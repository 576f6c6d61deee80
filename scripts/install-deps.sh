#!/usr/bin/env bash
# Installs the Debian 12 packages the host needs (`host`), or those and what
# the tests, benchmarks and demos need too (`all`, the default).
# Idempotent: only missing packages are installed, and the package lists are
# refreshed only when something must be installed. This is the one list of
# system packages.
set -euo pipefail

# What the host needs to build and run (`make run`): the toolchain and the
# libraries it links.
host_packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache git lld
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
    libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-damage0-dev
    libxcb-xfixes0-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-xkb-dev
    # host platform under sway: the compositor's globals, screencopy and the
    # virtual pointer and keyboard over the Wayland client library (its IPC is
    # a plain socket); the virtual keyboard's keymap
    libwayland-dev libxkbcommon-dev
    # host platform under GNOME and KDE Plasma: the streams of Mutter's virtual
    # monitors and KWin's virtual outputs; the definitions of KWin's protocols,
    # whose client code the build generates
    libpipewire-0.3-dev plasma-wayland-protocols
    # video: encoding (libx264, libx265, VAAPI), decoding and scaling
    libavcodec-dev libavutil-dev libswscale-dev
    # application shell: Qt 6 Widgets; the QR invitation's code
    qt6-base-dev libqrencode-dev
    # the simulated receiver's record of what it played
    libsndfile1-dev
    # logging
    libspdlog-dev
    # a private session bus and Secret Service for the host's identity, which
    # `make run` starts where no desktop login provides them
    dbus gnome-keyring
    # system sound: capture, output isolation and the host's own channel
    # through the sound server
    libpulse-dev
    # the icon theme's PNG sizes, drawn from the application's SVG icons;
    # what CPack reads the programs' libraries with for the package's
    # dependencies (`make package`)
    librsvg2-bin file
)
# What only the tests, benchmarks and demos use (`make test`, `make demo`).
test_packages=(
    # services that tests start privately (with the host's D-Bus and Secret
    # Service): Avahi, logind mock
    avahi-daemon iproute2 python3-dbusmock
    # a private X server, window manager and tray host for the window tests,
    # screenshots, and fonts that cover Hangul; the accessibility bus and a
    # client of it, through which a test drives the window
    xvfb xauth x11-utils x11-xserver-utils openbox trayer imagemagick fonts-noto-cjk
    at-spi2-core python3-pyatspi
    # a private Xorg whose dummy driver has outputs with CRTCs of their own, so
    # a receiver's display is one the pointer can enter
    xserver-xorg-core xserver-xorg-video-dummy
    # an outside judge of where the input tests put the X pointer; a QR
    # decoder that reads the invitation's code back
    xdotool libzbar-dev
    # tests and benchmarks; an outside decoder that judges the video stream the
    # simulated receiver kept
    libgtest-dev libgmock-dev libbenchmark-dev ffmpeg
    # a private sound server and its tools
    pulseaudio pulseaudio-utils
    # private headless compositors whose outputs are the virtual displays
    # (sway; Mutter with the stream server and its session manager), an
    # outside reader of what sway's outputs show, and the Wayland platform of
    # the fixture window that paints them and logs their input
    sway grim mutter pipewire wireplumber qt6-wayland
    # a private headless KWin, and an outside lister of the globals it offers
    kwin-wayland wayland-utils
    # the judges of the installed desktop entry, AppStream metadata, user
    # service and Debian package
    desktop-file-utils appstream lintian systemd
)

case "${1:-all}" in
    host) packages=("${host_packages[@]}") ;;
    all) packages=("${host_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: install-deps.sh [host|all]" >&2
        exit 2
        ;;
esac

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
