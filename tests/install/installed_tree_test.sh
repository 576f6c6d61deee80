#!/usr/bin/env bash
# What an install of this build tree puts down, judged as a desktop would:
# the four programs and the desktop's files under the prefix and nothing else
# (no test, benchmark or fixture); a desktop entry that desktop-file-validate
# accepts and that names the installed program, the installed icon, the
# window's class and the interfaces KWin must grant; AppStream metadata that
# appstreamcli accepts with the installed tree, of this build's version; icons
# of the size their folder says; a user service that systemd-analyze accepts
# and that serves the headless host's own command socket; and an uninstall
# that leaves no file behind. Usage: installed_tree_test.sh BUILD-FOLDER VERSION
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/demo-lib.sh"
build=$(cd "$1" && pwd)
version=$2

for tool in desktop-file-validate appstreamcli systemd-analyze rsvg-convert python3 zcat; do
    if ! command -v "$tool" >/dev/null; then
        echo "installed tree: $tool is missing (scripts/install-deps.sh installs it)" >&2
        is_ci && exit 1
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "installed tree: $1" >&2
    failures=$((failures + 1))
}

id=$(sed -n 's/.*kApplicationID = "\([^"]*\)".*/\1/p' "$root/hostkit/desktop/application_id.hpp")
[[ -n $id ]] || { echo "installed tree: no application id in the code" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; exit 1; }
cp "$build/install_manifest.txt" "$work/manifest.txt"

# Exactly these files: a stray one is a test or a tool that a user's
# install must not carry.
{
    for program in quorvel-host quorvel-host-headless quorvel-host-cli quorvel-receiver-sim; do
        echo "bin/$program"
    done
    echo "share/applications/$id.desktop"
    echo "share/metainfo/$id.metainfo.xml"
    echo "lib/systemd/user/quorvel-host-headless.service"
    echo "share/doc/quorvel-host/copyright"
    echo "share/doc/quorvel-host/changelog.gz"
    echo "share/icons/hicolor/scalable/apps/$id.svg"
    for size in 16 22 24 32 48 64 128 256 512; do
        echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
    for mark in tray tray-connected; do
        echo "share/icons/hicolor/scalable/status/$id-$mark.svg"
        for size in 16 22 24 32 48 64; do
            echo "share/icons/hicolor/${size}x${size}/status/$id-$mark.png"
        done
    done
} | sort >"$work/expected"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/installed"
if ! diff -u "$work/expected" "$work/installed" >"$work/difference"; then
    fail "the install does not hold exactly the expected files:"
    sed 's/^/  | /' "$work/difference" >&2
fi
for program in quorvel-host quorvel-host-headless quorvel-host-cli quorvel-receiver-sim; do
    [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done

# The desktop entry.
entry=$prefix/share/applications/$id.desktop
if ! desktop-file-validate "$entry" >"$work/entry.check" 2>&1 || [[ -s $work/entry.check ]]; then
    fail "desktop-file-validate: $(cat "$work/entry.check")"
fi
value() { sed -n "s/^$2=//p" "$1" | head -n 1; }
[[ $(value "$entry" Name) == Brelvane ]] || fail "the entry's Name is not the window's name"
[[ $(value "$entry" 'Name\[ko\]') == Brelvane ]] || fail "the entry has no Korean Name"
[[ -n $(value "$entry" Comment) && -n $(value "$entry" 'Comment\[ko\]') ]] ||
    fail "the entry lacks an English or a Korean Comment"
[[ -n $(value "$entry" Categories) ]] || fail "the entry has no Categories"
exec_line=$(value "$entry" Exec)
[[ $exec_line != *%* ]] || fail "Exec has a field code: $exec_line"
[[ -x $prefix/bin/${exec_line%% *} ]] || fail "Exec does not start an installed program: $exec_line"
[[ $(value "$entry" Icon) == "$id" ]] || fail "the entry's Icon is not the application id"
# Qt names a window's X11 class after the application, which main() sets.
class=$(sed -n 's/.*QApplication::setApplicationName(QStringLiteral("\([^"]*\)")).*/\1/p' \
    "$root/app/ui/main.cpp")
[[ -n $class && $(value "$entry" StartupWMClass) == "$class" ]] ||
    fail "StartupWMClass is not the window's class ($class)"
kwin="zkde_screencast_unstable_v1,org_kde_kwin_fake_input,org_kde_plasma_window_management"
kwin+=",kde_output_management_v2,kde_output_device_v2"
[[ $(value "$entry" X-KDE-Wayland-Interfaces) == "$kwin" ]] ||
    fail "X-KDE-Wayland-Interfaces is not what KWin must grant"

# The AppStream metadata, with the installed tree it points into.
if ! appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" \
    >"$work/metainfo.check" 2>&1; then
    fail "appstreamcli validate: $(cat "$work/metainfo.check")"
fi
if ! appstreamcli validate-tree --no-net "$prefix" >"$work/tree.check" 2>&1; then
    fail "appstreamcli validate-tree: $(cat "$work/tree.check")"
fi
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$prefix/share/metainfo/$id.metainfo.xml" |
    head -n 1)
changelog=$(zcat "$prefix/share/doc/quorvel-host/changelog.gz" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
[[ $release == "$version" && $changelog == "$version" ]] ||
    fail "the newest release ($release) and changelog entry ($changelog) are not version $version"

# Each screenshot the metadata names is one of data/screenshots, of the size
# it gives.
python3 - "$prefix/share/metainfo/$id.metainfo.xml" "$root/data/screenshots" <<'PY' ||
import pathlib, re, struct, sys
text = pathlib.Path(sys.argv[1]).read_text()
images = re.findall(r'<image type="source" width="(\d+)" height="(\d+)">[^<]*/([^/<]+)</image>', text)
bad = not images
for width, height, name in images:
    picture = pathlib.Path(sys.argv[2]) / name
    if not picture.is_file():
        print(f"  {name} is not in data/screenshots", file=sys.stderr)
        bad = True
    elif struct.unpack(">II", picture.read_bytes()[16:24]) != (int(width), int(height)):
        print(f"  {name} is not {width}x{height}", file=sys.stderr)
        bad = True
sys.exit(bad)
PY
    fail "the screenshots the metadata names are not the ones in data/screenshots"

# Every PNG is as large as its folder says, or the theme never finds it.
python3 - "$prefix/share/icons/hicolor" <<'PY' || fail "an icon's size is not its folder's"
import pathlib, struct, sys
bad = False
for png in pathlib.Path(sys.argv[1]).glob("*/*/*.png"):
    width, height = struct.unpack(">II", png.read_bytes()[16:24])
    if png.parent.parent.name != f"{width}x{height}":
        print(f"  {png}: {width}x{height}", file=sys.stderr)
        bad = True
sys.exit(bad)
PY

# The user service runs the installed headless host on the socket its verbs
# reach by default ($XDG_RUNTIME_DIR is %t in a user unit).
unit=$prefix/lib/systemd/user/quorvel-host-headless.service
mkdir -m 700 "$work/runtime"
if ! XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$unit" >"$work/unit.check" 2>&1 ||
    [[ -s $work/unit.check ]]; then
    fail "systemd-analyze verify: $(cat "$work/unit.check")"
fi
[[ $(value "$unit" ExecStart) == "$prefix/bin/quorvel-host-headless --headless --command-socket %t/quorvel-host.sock" ]] ||
    fail "the service does not run the installed headless host: $(value "$unit" ExecStart)"
# Read whole before it is searched: grep -q leaves at the first match, and a
# writer still writing would die of the closed pipe and fail the pipeline.
help=$("$prefix/bin/quorvel-host-headless" --help) || fail "quorvel-host-headless --help failed"
grep -qF '($XDG_RUNTIME_DIR/quorvel-host.sock)' <<<"$help" ||
    fail "the headless host's own command socket is no longer \$XDG_RUNTIME_DIR/quorvel-host.sock"

# Uninstalled, nothing is left but the shared folders.
cmake -DQUORVEL_MANIFEST="$work/manifest.txt" -P "$root/cmake/QuorvelUninstall.cmake" \
    >"$work/uninstall.log" 2>&1 || fail "the uninstall failed: $(cat "$work/uninstall.log")"
left=$(cd "$prefix" && find . -type f -o -type l)
[[ -z $left ]] || fail "the uninstall left files behind: $left"
[[ ! -e $prefix/share/doc/quorvel-host ]] || fail "the uninstall left the documents folder"

((failures == 0)) || exit 1
echo "installed tree: $(wc -l <"$work/expected") files, each judged; uninstalled without a trace"
