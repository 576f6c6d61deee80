#!/usr/bin/env bash
# Fails when a file includes a header of a higher layer, by the include order
# of the design: core/support -> the other core areas -> core/protocol (with
# core/layout beside it) ->
# hostkit interfaces -> hostkit implementations -> transport -> app/model ->
# app/presenters -> app/ui, app/headless, tools. Transport and the model use
# hostkit interfaces only; the composition roots alone pick implementations.
# Core areas must not include each other in a cycle. core/signal is generic
# signal processing: it includes core/support only, and it alone includes the
# FFT library's header. core/spatial (the geometry solvers) stands above
# core/acoustic, core/listener, core/display and core/clock, whose types it
# joins: none of them includes it. tests/ and bench/ may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "$@" <<'PY'
import pathlib, re, sys
from collections import defaultdict

# A hostkit file is an implementation when its name starts with the name of
# the platform it is written for; every other hostkit file is an interface.
IMPLEMENTATION_PREFIXES = (
    "avahi_", "asio_", "file_", "in_memory_", "in_process_", "libsecret_", "linux_",
    "logind_", "mutter_", "pulse_", "uinput_", "usbmux_client", "x11_", "xcb_", "xdg_", "software_",
    "libavcodec_", "sysfs_", "sway_", "wayland_", "wlr_", "kwin_",
)

def rank(path):
    parts = path.parts
    top = parts[0]
    if top == "core":
        if parts[1] == "support":
            return 0
        # core/layout gathers display values with the protocol's checks, so
        # it stands with core/protocol, above the areas the protocol uses.
        return 2 if parts[1] in ("protocol", "layout") else 1
    if top == "hostkit":
        return 4 if parts[-1].startswith(IMPLEMENTATION_PREFIXES) else 3
    if top == "transport":
        return 5
    if top == "app":
        return {"model": 6, "presenters": 7}.get(parts[1], 8)
    if top == "tools":
        return 8
    return None

# The areas the geometry solvers of core/spatial build on.
BELOW_SPATIAL = ("acoustic", "listener", "display", "clock")

NAMES = {0: "core/support", 1: "a core area", 2: "core/protocol or core/layout", 3: "a hostkit interface",
         4: "a hostkit implementation", 5: "transport", 6: "app/model", 7: "app/presenters",
         8: "a composition root"}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
system_include = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
failures = []
area_edges = defaultdict(set)
roots = [pathlib.Path(p) for p in ("core", "hostkit", "transport", "app", "tools")]
for root in roots:
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        own = rank(path)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            system = system_include.match(line)
            if system and system.group(1).startswith("fftw3") and path.parts[:2] != ("core", "signal"):
                failures.append(f"{path}:{number}: only core/signal includes the FFT library ({system.group(1)})")
            match = include.match(line)
            if not match:
                continue
            target = pathlib.PurePosixPath(match.group(1))
            theirs = rank(target)
            if theirs is None or own is None:
                continue
            if path.parts[0] == "core" and target.parts[0] == "core":
                if path.parts[1] != target.parts[1]:
                    area_edges[path.parts[1]].add(target.parts[1])
            allowed = theirs <= own
            # Generic signal processing knows nothing of the system above it.
            if path.parts[:2] == ("core", "signal") and target.parts[0] == "core" and \
                    target.parts[1] not in ("support", "signal"):
                allowed = False
            # The geometry joins these areas; they know nothing of it.
            if path.parts[0] == "core" and len(path.parts) > 2 and \
                    path.parts[1] in BELOW_SPATIAL and target.parts[:2] == ("core", "spatial"):
                failures.append(f"{path}:{number}: core/{path.parts[1]} stands below core/spatial ({target})")
                continue
            # Transport and the model reach the platform through interfaces only.
            if theirs == 4 and own in (5, 6, 7):
                allowed = False
            # Views take the model and a platform bundle from their composition root.
            if path.parts[:2] == ("app", "ui") and target.parts[0] == "hostkit" and \
                    not path.name == "main.cpp":
                allowed = False
            if not allowed:
                failures.append(f"{path}:{number}: {NAMES[own]} includes {NAMES[theirs]} ({target})")

# Core areas below core/protocol form a graph that must have no cycle.
state = {}
def visit(area, trail):
    state[area] = "open"
    for other in sorted(area_edges[area]):
        if state.get(other) == "open":
            cycle = trail[trail.index(other):] + [other]
            failures.append("core areas include each other in a cycle: " + " -> ".join(cycle))
        elif other not in state:
            visit(other, trail + [other])
    state[area] = "done"
for area in sorted(area_edges):
    if area not in state:
        visit(area, [area])

for failure in failures:
    print(failure)
if failures:
    print(f"check-layers: {len(failures)} include(s) against the layer order")
    sys.exit(1)
print("check-layers: every include follows the layer order")
PY
