#!/usr/bin/env bash
# The Debian package as a user gets it: `make package` builds the release tree
# and its .deb (stripped programs, no debug information, dependencies read
# from the libraries they link); lintian finds no error in it; `apt-get
# install ./….deb` installs it; the installed headless host prints its help,
# starts from /usr/bin on a private session bus with a throwaway keyring,
# answers a verb and stops in order; `apt-get purge` then leaves no file of it
# behind (nothing `dpkg -L` listed, and nothing new under /usr and /etc that
# no other package owns). It changes this machine's packages, so it runs only
# when CI is set and the user is root, and fails there instead of skipping.
# Usage: package_road.sh SOURCE-FOLDER
set -euo pipefail

if [[ ${1:-} == --in-session ]]; then
    # The installed host on a private session bus (this one) with a keyring
    # of its own; its output in $2.
    source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/demo-lib.sh"
    work=$2
    bound=${QUORVEL_DEMO_WAIT_SECONDS:-120}
    fail() {
        echo "package road: $1" >&2
        sed 's/^/  | /' "$work/host.out" >&2 || true
        exit 1
    }
    export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
    mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$work/keyring"
    unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
    export QUORVEL_DISPLAY_BACKEND=software
    XDG_DATA_HOME=$work/keyring start_private_keyring ||
        fail "gnome-keyring-daemon did not answer on the private session bus"
    /usr/bin/quorvel-host-headless --headless >"$work/host.out" 2>&1 &
    host_pid=$!
    wait_for_line "$work/host.out" "status: 주변 기기를 찾는 중입니다" "the installed host's first status"
    reply=$(/usr/bin/quorvel-host-headless receivers) || fail "the installed host answered no verb"
    [[ $reply == "기기 없음" ]] || fail "receivers answered: $reply"
    kill -TERM "$host_pid"
    status=0
    wait "$host_pid" || status=$?
    ((status == 0)) || fail "the installed host stopped with status $status"
    grep -q "status: 모든 기기 연결을 안전하게 종료했습니다." "$work/host.out" ||
        fail "the installed host did not stop in order"
    exit 0
fi

root=$(cd "$1" && pwd)
source "$root/scripts/demo-lib.sh"
if ! is_ci || (($(id -u) != 0)); then
    echo "package road: runs only when CI is set and the user is root, as it installs the" \
        "package on this machine" >&2
    exit 77
fi

package=quorvel-host
work=$(mktemp -d)
chmod 755 "$work"
installed=0
cleanup() {
    if ((installed)); then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "package road: $1" >&2
    exit 1
}
step() { echo "== $*"; }

if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) == *" installed" ]]; then
    fail "$package is installed already; the road starts on a machine without it"
fi

step "make package"
make -C "$root" package >"$work/package.log" 2>&1 ||
    { tail -n 40 "$work/package.log" >&2; fail "make package failed"; }
deb=$(ls -t "$root"/build/release/"$package"_*.deb 2>/dev/null | head -n 1)
[[ -f $deb ]] || fail "make package made no $package .deb in build/release"
cp "$deb" "$work/"
deb=$work/$(basename "$deb")
echo "   $(basename "$deb"): $(du -h "$deb" | cut -f 1)"

# The dependencies were read from the programs, which carry no debug
# information and no symbols.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* && $depends == *libssl3* ]] ||
    fail "the dependencies were not read from the programs: $depends"
mkdir "$work/contents"
dpkg-deb -x "$deb" "$work/contents"
for program in "$work"/contents/usr/bin/*; do
    # Read whole first: grep -q leaving at the first match would fail the
    # pipeline for a readelf still writing, and hide what it found.
    sections=$(readelf -S "$program")
    if grep -qE '\.debug_|\.symtab' <<<"$sections"; then
        fail "$(basename "$program") carries debug information or symbols"
    fi
done

step "lintian"
if ! lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1; then
    cat "$work/lintian.out" >&2
    fail "lintian reports errors"
fi
sed 's/^/   /' "$work/lintian.out"

# What /usr and /etc hold before; caches that dpkg's triggers rewrite are
# left out.
snapshot() {
    find /usr /etc -xdev \( -type f -o -type l \) -not -name icon-theme.cache \
        -not -name mimeinfo.cache -not -path '*/__pycache__/*' | sort
}
snapshot >"$work/before"

step "apt-get install ./$(basename "$deb")"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt-install.log" 2>&1 ||
    { tail -n 30 "$work/apt-install.log" >&2; fail "apt-get install failed"; }
dpkg -L "$package" | sort >"$work/listed"
for file in /usr/bin/quorvel-host /usr/bin/quorvel-host-headless /usr/bin/quorvel-host-cli \
    /usr/bin/quorvel-receiver-sim /usr/share/applications/app.quorvel.host.desktop \
    /usr/share/metainfo/app.quorvel.host.metainfo.xml \
    /usr/lib/systemd/user/quorvel-host-headless.service; do
    grep -qxF "$file" "$work/listed" || fail "the package does not hold $file"
done
desktop-file-validate /usr/share/applications/app.quorvel.host.desktop ||
    fail "the installed desktop entry does not validate"

step "quorvel-host-headless --help"
/usr/bin/quorvel-host-headless --help >"$work/help.out" || fail "--help failed"
grep -q "^usage: quorvel-host-headless" "$work/help.out" || fail "--help printed no usage"

step "the installed headless host starts and stops on a private bus and keyring"
dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$work" \
    2> >(grep --line-buffered -v "Failed to set fd limit" >&2) ||
    fail "the installed headless host did not run"

step "apt-get purge $package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >"$work/apt-purge.log" 2>&1 ||
    { tail -n 30 "$work/apt-purge.log" >&2; fail "apt-get purge failed"; }
installed=0
left=()
while read -r path; do
    [[ -d $path && ! -L $path ]] && continue  # shared folders stay
    if [[ -e $path || -L $path ]]; then left+=("$path"); fi
done <"$work/listed"
((${#left[@]} == 0)) || fail "the removal left these files of the package: ${left[*]}"
snapshot >"$work/after"
comm -13 "$work/before" "$work/after" >"$work/new"
while read -r path; do
    # A dependency the install brought in keeps its files.
    dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
done <"$work/new"
((${#left[@]} == 0)) || fail "files no package owns were left behind: ${left[*]}"
echo "package road: built, checked by lintian, installed, run from /usr/bin and removed without a trace"
