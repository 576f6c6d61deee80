#!/usr/bin/env bash
# The simulated receiver drives the computer. A private X server with openbox,
# the input fixture's window focused on the primary, the headless host
# streaming the receiver's display to the simulated receiver, which asks for
# input once its session begins and plays an input script once granted. The
# server is a private Xorg with the dummy driver, whose free outputs the host
# makes the receivers' displays on (1024x768 primary); where it is not
# installed, or QUORVEL_DEMO_X_SERVER=xvfb, an Xvfb (its screen made room for
# a receiver's monitor beside a 1280x800 primary):
#   1. the host grants touch and keyboard/trackpad ("확장 화면 · 터치 ·
#      키보드/트랙패드"); the receiver moves to its display's centre, clicks,
#      types "hello" (the fixture logs it), scrolls, and stops a touch midway:
#      the host's lease lets go of the button and says so;
#   2. cursor-home puts the pointer at the primary's centre, cursor-to puts it
#      at the receiver's (Xvfb: tries to), cursor-home brings it back;
#      input-reconnect releases and grants afresh; head-pointer
#      on says what this computer lacks; the receiver's latest picture draws
#      no pointer while the pointer is off its display;
#   3. the receiver sends what a hostile one would (out-of-range events, a
#      replay, an event under a foreign grant, an acknowledgement while it
#      holds no grant, a flood of key downs, a request for another display),
#      each refused with its text, nothing left held;
#   4. a second receiver comes over the simulated USB cable with its cursor
#      port closed: it pairs, types "usb", and the host starts repairing the
#      cursor channel ("… 커서 통로 자동 복구 중 1/6 · …"); it then announces
#      its cursor channel on another port and is refused;
#   5. a third receiver announces a cursor channel for another receiver and
#      is refused; a fourth, over the cable, announces the reserved USB port
#      51350 and is refused;
#   6. a fifth receiver asks for the focused fixture window on its display,
#      then back on the primary, then pulls it with its shortcut (which the
#      fixture never sees as a key); window-recall brings it back and
#      window-pull takes it again; a second fixture window on the receiver's
#      monitor puts itself back whenever it is moved, so the last recall
#      brings the first and counts the second as refused.
# Everything is checked from outside: xdotool getmouselocation and
# getwindowgeometry, xrandr --listmonitors, the fixtures' logs, the X
# server's pointer and keymap.
# Under Xorg the receiver's display is a monitor of its own output: the
# receiver's touch and cursor-to put the pointer on it, where xdotool reads
# it back. The X server keeps the pointer inside the area its CRTCs show, and
# Xvfb has one CRTC, the primary's: there the receiver's monitor has none, so
# neither a receiver's move nor cursor-to gets the pointer there. The server
# leaves it at the primary's edge and the host says the move failed; the demo
# checks exactly that. Throwaway folders, a private session bus and keyring.
# Usage: demo-input.sh [build-folder]
# Environment: QUORVEL_DEMO_WAIT_SECONDS (90), QUORVEL_DEMO_KEEP (keep logs).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"
build=${1:-build/release}

if [[ "${QUORVEL_DEMO_INSIDE_SESSION:-}" != 1 ]]; then
    for tool in dbus-run-session gnome-keyring-daemon Xvfb openbox xdotool xrandr ffmpeg; do
        if ! command -v "$tool" >/dev/null; then
            echo "demo-input: $tool is missing (scripts/install-deps.sh installs it)" >&2
            is_ci && exit 1
            exit 77
        fi
    done
    exec env QUORVEL_DEMO_INSIDE_SESSION=1 dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@" \
        2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi

receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
host_binary="$build/app/headless/quorvel-host-headless"
fixture_binary="$build/tools/input-fixture/quorvel-input-fixture"
for binary in "$receiver_binary" "$host_binary" "$fixture_binary"; do
    if [[ ! -x "$binary" ]]; then
        echo "demo-input: $binary is not built" >&2
        exit 1
    fi
done
bound=${QUORVEL_DEMO_WAIT_SECONDS:-90}

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
mkdir -p "$work/frames"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# Under Xorg the host finds the free outputs itself; under Xvfb it makes
# output-less monitors.
free_output=""
if [[ "${QUORVEL_DEMO_X_SERVER:-xorg}" != xvfb ]] && has_private_xorg; then
    free_output=1
    unset QUORVEL_DISPLAY_BACKEND
else
    export QUORVEL_DISPLAY_BACKEND=x11
fi

pids=()
x_server_pid=""
cleanup() {
    local pid
    for pid in "${pids[@]}"; do stop_process "$pid" TERM; done
    stop_process "$x_server_pid" TERM
    if [[ -n "${QUORVEL_DEMO_KEEP:-}" ]]; then
        echo "== logs kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

fail() {
    echo "demo-input: $1" >&2
    for log in host.out host.err receiver.out usb-receiver.out foreign-receiver.out \
        port-receiver.out window-receiver.out fixture.log x.log; do
        if [[ -s "$work/$log" ]]; then
            echo "--- $log" >&2
            grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
        fi
    done
    exit 1
}

if ! start_private_keyring; then
    echo "demo-input: gnome-keyring-daemon did not start on the private session bus" >&2
    is_ci && exit 1
    exit 77
fi
printf 'leak:libx265.so\nleak:libx264.so\n' >"$work/lsan-suppressions"
export LSAN_OPTIONS="suppressions=$work/lsan-suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

echo "== a private X server with openbox and the fixture window on its primary monitor"
if [[ -n "$free_output" ]]; then
    if ! start_private_xorg "$work"; then
        echo "demo-input: the private Xorg did not start; see $work/xorg.log" >&2
        is_ci && exit 1
        exit 77
    fi
    primary_w=1024 primary_h=768
    echo "   Xorg (dummy driver) on $DISPLAY: $(xrandr | grep ' connected')," \
        "$(xrandr | grep -c ' disconnected') free outputs"
else
    # Xvfb's screen cannot grow: it starts wide and shows a 1280x800
    # primary, so the receiver's monitor fits beside it.
    if ! start_private_x_server 6784x1088x24 "$work/x.log"; then
        echo "demo-input: Xvfb did not start" >&2
        is_ci && exit 1
        exit 77
    fi
    xrandr --newmode quorvel1280x800 60 1280 1280 1280 1280 800 800 800 800 &&
        xrandr --addmode screen quorvel1280x800 &&
        xrandr --output screen --mode quorvel1280x800 --fb 1280x800 --primary ||
        fail "xrandr could not give the screen its primary monitor"
    primary_w=1280 primary_h=800
fi
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + bound))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    ((SECONDS < deadline)) || fail "openbox did not take the screen"
    sleep 0.1
done
"$fixture_binary" --geometry "${primary_w}x${primary_h}+0+0" >"$work/fixture.log" \
    2>"$work/fixture.err" &
pids+=($!)
wait_for_line "$work/fixture.log" "^ready " "the fixture window"
echo "   $(xrandr --listmonitors | head -n 1); fixture: $(head -n 1 "$work/fixture.log")"

# Touch and keyboard/trackpad on; new receivers asked for the display alone.
mkdir -p "$XDG_CONFIG_HOME/quorvel"
cat >"$XDG_CONFIG_HOME/quorvel/defaults.json" <<'JSON'
{"version":1,"values":{"Quorvel.Host.NewDeviceSessionPreset.v1":{"string":"displayOnly"},
"Quorvel.Host.AccessoryInputEnabled":{"bool":true},"Quorvel.Host.TouchInputEnabled":{"bool":true}}}
JSON

# What the receiver's user does once granted. The touch stops midway: no end
# comes, so the host's lease lets go. The long silence leaves the outside
# checks their time; the faults come after it, the request for another
# display (which ends the session) last. Faults whose refusals have texts of
# their own come a second apart: the host's status line is one, and a text
# replaced within one turn of the host is never printed. The flood starts over a second
# after the last key, so it opens a one-second window of the host's rate
# limit of its own; 120 key downs are posted in each window it reaches, two
# or, on a busy machine, three. It lasts 2 s: the host holds 256 unhandled
# messages of a receiver, and a sanitizer build on a loaded machine falls
# behind 1,000 a second and ends the connection, as it must.
pause=${QUORVEL_DEMO_INPUT_PAUSE:-40}
# Under Xorg a second fixture window is put on the receiver's display once it
# exists, for the receiver's click and keys to land on: a click on the bare
# desktop would take the keyboard from every window. The script waits for it
# behind a silence of its own, one line more.
lead="" shift_lines=0
if [[ -n "$free_output" ]]; then
    lead="0.0  silence 12"
    shift_lines=1
fi
{
    [[ -z "$lead" ]] || echo "$lead"
    cat <<SCRIPT
0.0  move 0.5 0.5
0.5  click
1.0  type hello
1.5  scroll 0 -3
2.0  touch 0 began 0.5 0.5
2.3  touch 0 changed 0.5 0.5
2.4  silence $pause
3.0  move 1.5 0.5
3.3  scroll 0 10000.5
3.6  key 4 down 32
3.9  text hello
4.2  key 8
4.3  replay
5.3  ungranted-ack
6.3  rel-json 2000.5 0
7.0  foreign-grant
8.0  flood 1000 2
10.5 other-display
SCRIPT
} >"$work/input.script"

echo "== the simulated receiver (a 1280x720 panel) with its input script"
"$receiver_binary" --listen 127.0.0.1 --port 0 --auto-approve --once --name "Demo iPad" \
    --native-size 1280x720 --refresh 60 --frames-dir "$work/frames" --trust-dir "$work/receiver" \
    --input-script "$work/input.script" >"$work/receiver.out" 2>&1 &
receiver_pid=$!
pids+=($receiver_pid)
wait_for_line "$work/receiver.out" "listening on port" "the receiver to listen"
port=$(grep -m1 "listening on port" "$work/receiver.out" | awk '{print $4}')

# Types the code a receiver shows. A code the host refuses (one that comes
# before its pairing asks for it, as on a busy machine) or leaves unanswered
# is typed again a second later, as the person would, until the host takes
# it or the receiver has paired; each refusal is printed.
type_code() {  # the receiver's log, which receiver it is
    local reply deadline=$((SECONDS + bound))
    wait_for_line "$1" "QUORVEL-PAIRING-CODE" "$2's code"
    until reply=$(host_command code "$(grep "QUORVEL-PAIRING-CODE" "$1" | tail -n 1 | awk '{print $2}')"); do
        grep -q "^paired" "$1" && return 0
        ((SECONDS < deadline)) || fail "the host did not take $2's code: ${reply:-no reply}"
        echo "   (the host refused $2's code: ${reply:-no reply}; typed again)"
        sleep 1
    done
}

receiver_lines_shown=0
show_receiver() {  # the receiver's new lines, its grant state each second left out
    local total
    total=$(wc -l <"$work/receiver.out")
    if ((total > receiver_lines_shown)); then
        sed -n "$((receiver_lines_shown + 1)),${total}p" "$work/receiver.out" |
            grep -v "QUORVEL-PAIRING-CODE\|^input: \|video: \|\] \[info\]" |
            sed 's/^/   receiver: /' || true
        receiver_lines_shown=$total
    fi
}
host_lines_shown=0
show_host() {
    local total
    total=$(wc -l <"$work/host.out")
    if ((total > host_lines_shown)); then
        sed -n "$((host_lines_shown + 1)),${total}p" "$work/host.out" |
            grep -v " fps · " | sed 's/^/   host: /' || true
        host_lines_shown=$total
    fi
}

if [[ -n "$free_output" ]]; then form="free outputs" moved="there and back"; else form="X11 monitors" moved="held back"; fi
echo "== the headless host on $DISPLAY ($form)"
"$host_binary" --headless --typed-address-port "$port" --usbmux-socket "$work/usbmuxd.sock" \
    >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
wait_for_line "$work/host.out" "^status: " "the host to start"
if said=$(grep -m1 "^virtual displays: " "$work/host.err"); then
    echo "   host: ${said#virtual displays: }"
fi
deadline=$((SECONDS + bound))
until host_command receivers >/dev/null; do
    ((SECONDS < deadline)) || fail "the host's command socket did not answer"
    sleep 0.2
done
say_command connect 127.0.0.1
type_code "$work/receiver.out" "the receiver"
wait_for_line "$work/host.out" "첫 화면과 입력 경로를 확인했습니다." "the first frame"
receiver_id=$(host_command receivers | grep -o 'connected: .*' | grep -oE '[0-9A-Fa-f-]{36}' | head -n1)
[[ -n "$receiver_id" ]] || fail "no connected receiver listed"

echo
echo "== 1. granted, the receiver drives the computer"
# The receiver holding its grant is the state to wait for: the host's row
# says so too, but the next quality line may replace it before it prints.
wait_for_line "$work/receiver.out" "^input granted: touch · keyboard/trackpad" "the receiver's grant"
show_host
monitor=$(xrandr --listmonitors | grep "QUORVEL-") || fail "no receiver monitor in xrandr"
echo "   xrandr --listmonitors: $(sed 's/^ *//' <<<"$monitor")"
read -r mw mh mx my < <(grep -oE '[0-9]+/[0-9]+x[0-9]+/[0-9]+\+[0-9]+\+[0-9]+' <<<"$monitor" |
    sed -E 's#([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+)#\1 \2 \3 \4#')
centre_x=$((mx + mw / 2))
centre_y=$((my + mh / 2))
keys_log="$work/fixture.log"
if [[ -n "$free_output" ]]; then
    "$fixture_binary" --geometry "${mw}x${mh}+${mx}+${my}" --class receiver.Receiver \
        >"$work/receiver-fixture.log" 2>"$work/receiver-fixture.err" &
    receiver_fixture_pid=$!
    pids+=($receiver_fixture_pid)
    wait_for_line "$work/receiver-fixture.log" "^ready " "the fixture window on the receiver's display"
    receiver_fixture=$(grep -m1 "^ready " "$work/receiver-fixture.log" |
        grep -oE 'window=0x[0-9a-f]+' | cut -d= -f2)
    timeout 30 xdotool windowactivate --sync "$receiver_fixture" ||
        fail "the fixture window on the receiver's display could not be focused"
    echo "   a second fixture window on the receiver's display: $(head -n 1 "$work/receiver-fixture.log")"
    keys_log="$work/receiver-fixture.log"
fi

# The pointer's button mask and how many keys are down, asked of the X
# server itself (XQueryPointer, XQueryKeymap).
held_inputs() {
    python3 - <<'PYTHON'
import ctypes, ctypes.util
x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
display = x.XOpenDisplay(None)
if not display:
    raise SystemExit("no X display")
root = x.XDefaultRootWindow(display)
window = ctypes.c_ulong()
number = ctypes.c_int()
mask = ctypes.c_uint()
x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
x.XQueryPointer(display, root, ctypes.byref(window), ctypes.byref(window), ctypes.byref(number),
                ctypes.byref(number), ctypes.byref(number), ctypes.byref(number),
                ctypes.byref(mask))
keys = (ctypes.c_char * 32)()
x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XQueryKeymap(display, keys)
down = sum(bin(b).count("1") for b in bytes(keys))
# Buttons are bits 8 to 12 of the mask.
print("buttons=%d keys=%d" % ((mask.value >> 8) & 0x1f, down))
PYTHON
}

nothing_held() {  # what: waits until no button and no key is down
    local deadline=$((SECONDS + bound)) held
    while true; do
        held=$(held_inputs)
        if [[ "$held" == "buttons=0 keys=0" ]]; then
            echo "   nothing held ($1): $held"
            return 0
        fi
        ((SECONDS < deadline)) || fail "still held ($1): $held"
        sleep 0.1
    done
}

pointer_at() {  # x, y, what: waits until xdotool finds the pointer within a point
    local deadline=$((SECONDS + bound)) location x y
    while true; do
        location=$(xdotool getmouselocation)
        x=$(sed -E 's/.*x:([0-9-]+).*/\1/' <<<"$location")
        y=$(sed -E 's/.*y:([0-9-]+).*/\1/' <<<"$location")
        if ((x >= $1 - 1 && x <= $1 + 1 && y >= $2 - 1 && y <= $2 + 1)); then
            echo "   xdotool getmouselocation: $location ($3)"
            return 0
        fi
        ((SECONDS < deadline)) || fail "the pointer is at $x,$y, not at $1,$2 ($3)"
        sleep 0.1
    done
}

wait_for_line "$work/receiver.out" "input script line $((6 + shift_lines)):" "the touch's last move"
if [[ -n "$free_output" ]]; then
    echo "   xrandr: $(xrandr | grep "^$(awk '{print $NF}' <<<"$monitor") ")"
    pointer_at "$centre_x" "$centre_y" "the receiver's touch on its own display"
else
    wait_for_line "$work/host.out" "입력 전달 실패: 입력 이벤트를 만들지 못했습니다." \
        "the host to say the move into the receiver's monitor failed"
    pointer_at "$((mx - 1))" "$centre_y" "held at the primary's CRTC edge, not at $centre_x,$centre_y"
fi
wait_for_line "$work/host.out" "터치 신호가 중단되어 눌린 마우스 버튼을 자동으로 해제했습니다." \
    "the touch lease to let go"
last_move=$SECONDS
show_receiver
show_host
deadline=$((SECONDS + bound))
until [[ $(grep -c "^key-press" "$keys_log" || true) -ge 5 ]]; do
    ((SECONDS < deadline)) || fail "the fixture did not get the five keys of hello"
    sleep 0.1
done
echo "   fixture: $(grep -c "^key-press" "$keys_log") key presses:" \
    "$(grep "^key-press" "$keys_log" | awk '{print $2}' | tr '\n' ' ')"
nothing_held "after the touch"
echo "== 1. granted, moved, clicked, typed hello, scrolled, the stopped touch let go"

echo
echo "== 2. the host moves the pointer and recovers input"
say_command cursor-home
pointer_at "$((primary_w / 2))" "$((primary_h / 2))" "the centre of the primary"
# A refusal is a reply too, with a failing status.
moved=$(host_command cursor-to "$receiver_id") || [[ -n $moved ]] || moved="(no reply)"
echo "   \$ quorvel-host-headless cursor-to $receiver_id"
echo "     -> $moved"
if [[ -n "$free_output" ]]; then
    [[ "$moved" == *"커서를 Demo iPad 화면으로 이동했습니다. 창은 그대로 유지됩니다." ]] ||
        fail "cursor-to said: $moved"
    pointer_at "$centre_x" "$centre_y" "the centre of the receiver's display"
    # Off its display again, for the picture below.
    say_command cursor-home
    pointer_at "$((primary_w / 2))" "$((primary_h / 2))" "the centre of the primary"
else
    [[ "$moved" == *"커서를 이동하지 못했습니다. 컴퓨터의 입력 권한을 확인하세요." ]] ||
        fail "cursor-to said: $moved"
    pointer_at "$((mx - 1))" "$centre_y" "held at the primary's CRTC edge, not at $centre_x,$centre_y"
fi
reconnect=$(host_command input-reconnect) || [[ -n $reconnect ]] || reconnect="(no reply)"
echo "   \$ quorvel-host-headless input-reconnect"
echo "     -> $reconnect"
[[ "$reconnect" == "1대의 눌린 입력을 해제하고 "* ]] || fail "input-reconnect said: $reconnect"
head_pointer=$(host_command head-pointer on) || [[ -n $head_pointer ]] || head_pointer="(no reply)"
echo "   \$ quorvel-host-headless head-pointer on"
echo "     -> $head_pointer"
[[ "$head_pointer" == *"이 컴퓨터에는 머리 추적 장치가 없어 머리 방향으로 화면을 고를 수 없습니다."* ]] ||
    fail "head-pointer on said: $head_pointer"
# The overlay stays hidden for 2.5 s after the receiver's last absolute move.
while ((SECONDS - last_move < 4)); do sleep 0.2; done
sleep 1.5
cp "$work/frames/latest.png" "$work/pointer.png"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 \
    "$work/pointer.png")
picture_w=${size%,*}
picture_h=${size#*,}
ffmpeg -v error -y -i "$work/pointer.png" -f rawvideo -pix_fmt rgb24 "$work/pointer.rgb"
# The pointer is on the primary, off the receiver's display: the receiver
# draws no arrow anywhere (its tip black, white inside, a black last row).
verdict=$(python3 - "$work/pointer.rgb" "$picture_w" "$picture_h" <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
w, h = int(sys.argv[2]), int(sys.argv[3])
def grey(x, y):
    i = (y * w + x) * 3
    return data[i:i + 3]
black, white = b"\0\0\0", b"\xff\xff\xff"
arrows = [(x, y) for y in range(h - 17) for x in range(w - 6)
          if grey(x, y) == black and grey(x, y + 8) == black and grey(x + 1, y + 8) == white
          and grey(x + 4, y + 8) == white and grey(x + 1, y + 17) == black]
print("an arrow at %d,%d of %dx%d" % (arrows[0] + (w, h)) if arrows else "no arrow in %dx%d" % (w, h))
PYTHON
)
echo "   latest.png: $verdict"
[[ "$verdict" == "no arrow"* ]] || fail "the receiver draws a pointer that is not on its display"
show_host
echo "== 2. cursor-home, cursor-to $moved, input-reconnect and head-pointer on; no pointer drawn off its display"

echo
echo "== 3. what a hostile receiver sends"
deadline=$((SECONDS + bound))
until grep -q "input script line $((18 + shift_lines)):" "$work/receiver.out"; do
    # The host keeps 256 unhandled messages of a receiver; one it cannot
    # handle as fast as the flood comes ends the connection.
    if grep -q "보안 제어 이벤트가 안전 처리 한도를 넘어 연결을 종료했습니다." "$work/host.out"; then
        fail "the host fell behind the flood of key downs and ended the connection"
    fi
    ((SECONDS < deadline)) || fail "timed out waiting for the script's last fault"
    sleep 0.2
done
for text in "입력 전달 실패: 원격 입력 이벤트가 허용 범위를 벗어났습니다." \
    "입력 전달 실패: 재전송되었거나 순서가 뒤바뀐 입력을 차단했습니다." \
    "발급하지 않은 입력 권한 확인을 차단했습니다." \
    "기기 정보와 일치하지 않는 입력 기능 요청을 차단했습니다."; do
    wait_for_line "$work/host.out" "$text" "the host's \"$text\""
    echo "   host said: $text"
done
# An envelope under a grant the host never issued: the host sends the grant
# in force again, its row saying "입력 권한 재동기화 중" until the receiver
# acknowledges, often within the same turn, so the row may never print. The
# receiver's receipt of its own grant again is what stays.
resent_after_the_fault() {
    awk '/^input script line [0-9]+: foreign-grant$/ { fault = 1 }
        fault && /^input grant sent again: acknowledged$/ { found = 1 }
        END { exit !found }' "$work/receiver.out"
}
deadline=$((SECONDS + bound))
until resent_after_the_fault; do
    ((SECONDS < deadline)) || fail "timed out waiting for the host to send the receiver its grant again"
    sleep 0.2
done
if grep -q "입력 권한 재동기화 중" "$work/host.out"; then
    echo "   host said: 입력 권한 재동기화 중; the receiver got its grant again"
else
    echo "   the receiver got its grant again (the host's row 입력 권한 재동기화 중 was replaced before it printed)"
fi
# A relative delta of 2000.5 cannot travel as the compact motion packet, so
# the receiver sends it as JSON: the host refuses that one event with its
# text, between the texts of the faults before and after it, and the session
# goes on to the faults after it.
refused_alone=$(awk -v before="발급하지 않은 입력 권한 확인을 차단했습니다." \
    -v refused="입력 전달 실패: 원격 입력 이벤트가 허용 범위를 벗어났습니다." \
    -v after="기기 정보와 일치하지 않는 입력 기능 요청을 차단했습니다." '
    index($0, before) { seen_before = 1; next }
    seen_before && index($0, refused) { seen_refused = 1; next }
    seen_before && index($0, after) { print (seen_refused ? "yes" : "no"); exit }
' "$work/host.out")
[[ "$refused_alone" == "yes" ]] ||
    fail "the host did not refuse the relative delta of 2000.5 alone and go on"
echo "   host said, to the delta of 2000.5 sent as JSON: 입력 전달 실패: 원격 입력 이벤트가 허용 범위를 벗어났습니다."
show_receiver
flooded=$(grep -c "^key-press keycode=38 " "$keys_log" || true)
echo "   the flood of 1000 key downs reached the fixture as $flooded key presses"
((flooded >= 240 && flooded <= 360)) ||
    fail "the host posted $flooded of the flood's key downs, not 120 a second"
# The host lets go of everything within 3 s.
sleep 3
held=$(held_inputs)
echo "   after 3 s: $held"
[[ "$held" == "buttons=0 keys=0" ]] || fail "still held after the faults: $held"
echo "== 3. each refused with its text; the session ended on the request for another display"

echo
echo "== 4. a second receiver over the simulated USB cable, its cursor port closed, types"
if [[ -n "$free_output" ]]; then
    # The keyboard goes back to the first fixture window.
    stop_process "$receiver_fixture_pid" TERM
    first_fixture=$(grep -m1 "^ready " "$work/fixture.log" | grep -oE 'window=0x[0-9a-f]+' | cut -d= -f2)
    timeout 30 xdotool windowactivate --sync "$first_fixture" ||
        fail "the fixture window could not be focused again"
fi
# Over the cable the cursor records travel on a stream through the cable's
# tunnel to the device's cursor port. This receiver announces that port
# closed: the host's tunnel to it fails, and the host starts repairing the
# channel while input goes on.
cat >"$work/usb.script" <<'SCRIPT'
0.0  type usb
2.0  cursor-ready changed
SCRIPT
mkdir -p "$work/usb-frames"
"$receiver_binary" --port 0 --auto-approve --once --name "Cable iPad" --native-size 1280x720 \
    --refresh 60 --frames-dir "$work/usb-frames" --trust-dir "$work/usb-receiver" \
    --usbmux-socket "$work/usbmuxd.sock" --input-script "$work/usb.script" --closed-cursor-port \
    >"$work/usb-receiver.out" 2>&1 &
usb_receiver_pid=$!
pids+=($usb_receiver_pid)
wait_for_line "$work/usb-receiver.out" "attached over the simulated USB cable" "the cable"
deadline=$((SECONDS + bound))
until [[ "$(host_command receivers || true)" == *"usb 1: "* ]]; do
    ((SECONDS < deadline)) || fail "the host does not see the cable's device"
    sleep 0.2
done
presses_before=$(grep -c "^key-press" "$work/fixture.log" || true)
say_command usb 1
type_code "$work/usb-receiver.out" "the cable receiver"
wait_for_line "$work/host.out" "Cable iPad의 첫 화면과 입력 경로를 확인했습니다." "the cable receiver's first frame"
wait_for_line "$work/usb-receiver.out" "^input granted: touch · keyboard/trackpad" \
    "the cable receiver's grant"
deadline=$((SECONDS + bound))
until (($(grep -c "^key-press" "$work/fixture.log" || true) >= presses_before + 3)); do
    ((SECONDS < deadline)) || fail "the fixture did not get the three keys of usb"
    sleep 0.1
done
wait_for_line "$work/fixture.log" "^key-release keycode=56 " "the b of usb"
echo "   fixture: usb typed over the cable:" \
    "$(grep "^key-press" "$work/fixture.log" | tail -n 3 | awk '{print $2}' | tr '\n' ' ')"
# The host prints its status as it stands when it looks, so on a loaded
# machine the first attempt's line may already be the second's.
wait_for_line "$work/host.out" "Cable iPad 커서 통로 자동 복구 중 [1-6]/6 · " "the host to repair the cursor channel"
recovery=$(grep -m1 "Cable iPad 커서 통로 자동 복구 중 [1-6]/6 · " "$work/host.out")
echo "   host said: ${recovery#status: }"
# Then it announces its cursor channel on another port.
changed="진행 중인 커서 세션 정보를 바꾸려는 요청을 차단했습니다."
wait_for_line "$work/host.out" "$changed" "the host to refuse the changed cursor channel"
wait_for_line "$work/usb-receiver.out" "^session ended: " "the cable receiver's session to end"
echo "   host said: $changed; the cable receiver's $(grep -m1 "^session ended: " "$work/usb-receiver.out")"
nothing_held "over the cable"
echo "== 4. paired and typed over the cable; the host repairs the closed cursor channel, then refuses a changed one"

echo
echo "== 5. a third receiver announces a cursor channel for another receiver"
cat >"$work/foreign.script" <<'SCRIPT'
0.0  cursor-ready foreign
SCRIPT
# Typed addresses are dialled at the first receiver's port, free again once
# it has gone.
deadline=$((SECONDS + bound))
while kill -0 "$receiver_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the first receiver did not exit after its session ended"
    sleep 0.2
done
"$receiver_binary" --listen 127.0.0.1 --port "$port" --auto-approve --once --name "Foreign iPad" \
    --native-size 1280x720 --refresh 60 --frames-dir "$work/foreign-frames" \
    --trust-dir "$work/foreign-receiver" --input-script "$work/foreign.script" \
    >"$work/foreign-receiver.out" 2>&1 &
foreign_receiver_pid=$!
pids+=($foreign_receiver_pid)
mkdir -p "$work/foreign-frames"
wait_for_line "$work/foreign-receiver.out" "listening on port" "the third receiver to listen"
say_command connect 127.0.0.1
type_code "$work/foreign-receiver.out" "the third receiver"
refused="올바르지 않은 커서 통로 준비 응답을 차단했습니다."
wait_for_line "$work/host.out" "$refused" "the host to refuse the foreign cursor channel"
wait_for_line "$work/foreign-receiver.out" "^session ended: " "the third receiver's session to end"
echo "   host said: $refused; the third receiver's $(grep -m1 "^session ended: " "$work/foreign-receiver.out")"
nothing_held "after the refusals"
echo "== 5. refused and disconnected"

echo
echo "== 6. a fourth receiver over the cable announces the reserved USB port 51350"
deadline=$((SECONDS + bound))
while kill -0 "$usb_receiver_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the cable receiver did not exit after its session ended"
    sleep 0.2
done
# The host reads the cable's devices every two seconds. Until it has seen the
# cable receiver go, its list still names that device, whose number the next
# receiver on the cable takes: an automatic reconnect of the cable receiver
# would then reach the new one, which ends that attempt and, with --once,
# quits. The new receiver is plugged in once the host has let the old one go.
until listed=$(host_command receivers) && [[ "$listed" != *"usb 1: "* ]]; do
    ((SECONDS < deadline)) || fail "the host still lists the cable receiver after it quit"
    sleep 0.2
done
"$receiver_binary" --port 0 --auto-approve --once --name "Port iPad" --native-size 1280x720 \
    --refresh 60 --frames-dir "$work/port-frames" --trust-dir "$work/port-receiver" \
    --usbmux-socket "$work/usbmuxd.sock" --cable-cursor-port 51350 \
    >"$work/port-receiver.out" 2>&1 &
pids+=($!)
mkdir -p "$work/port-frames"
wait_for_line "$work/port-receiver.out" "attached over the simulated USB cable" "the cable again"
deadline=$((SECONDS + bound))
until [[ "$(host_command receivers || true)" == *"usb 1: "* ]]; do
    ((SECONDS < deadline)) || fail "the host does not see the cable's device again"
    sleep 0.2
done
say_command usb 1
type_code "$work/port-receiver.out" "the fourth receiver"
mismatch="USB 커서 통로가 지정된 loopback 포트와 일치하지 않습니다."
wait_for_line "$work/host.out" "$mismatch" "the host to refuse the reserved cursor port"
wait_for_line "$work/port-receiver.out" "^session ended: " "the fourth receiver's session to end"
echo "   host said: $mismatch; the fourth receiver's $(grep -m1 "^session ended: " "$work/port-receiver.out")"
nothing_held "after the last refusal"
echo "== 6. refused and disconnected"

echo
echo "== 7. a receiver moves the computer's windows"
# Its requests come from its input script, the shortcut (M with shift,
# option and command) as a key down and up; the outside checks run in the
# long pauses between them.
cat >"$work/window.script" <<'SCRIPT'
3.0  window here
13.0 window back
23.0 key 16 down 13
23.1 key 16 up 13
SCRIPT
deadline=$((SECONDS + bound))
while kill -0 "$foreign_receiver_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the third receiver did not exit after its session ended"
    sleep 0.2
done
mkdir -p "$work/window-frames"
"$receiver_binary" --listen 127.0.0.1 --port "$port" --auto-approve --once --name "Window iPad" \
    --native-size 1280x720 --refresh 60 --frames-dir "$work/window-frames" \
    --trust-dir "$work/window-receiver" --input-script "$work/window.script" \
    >"$work/window-receiver.out" 2>&1 &
pids+=($!)
wait_for_line "$work/window-receiver.out" "listening on port" "the fifth receiver to listen"
fixture_window=$(grep -m1 "^ready " "$work/fixture.log" | grep -oE 'window=0x[0-9a-f]+' | cut -d= -f2)
timeout 30 xdotool windowactivate --sync "$fixture_window" || fail "the fixture window could not be focused"

window_on() {  # window, monitor (WxH+X+Y), what: waits until the window's centre is on it
    local deadline=$((SECONDS + bound)) geometry x y w h
    local mon_w mon_h mon_x mon_y
    IFS='x+' read -r mon_w mon_h mon_x mon_y <<<"$2"
    while true; do
        geometry=$(xdotool getwindowgeometry --shell "$1") || fail "xdotool cannot read window $1"
        x=$(sed -n 's/^X=//p' <<<"$geometry")
        y=$(sed -n 's/^Y=//p' <<<"$geometry")
        w=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
        h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
        if ((x + w / 2 >= mon_x && x + w / 2 < mon_x + mon_w && y + h / 2 >= mon_y &&
            y + h / 2 < mon_y + mon_h)); then
            echo "   xdotool getwindowgeometry $1: ${w}x${h}+${x}+${y} ($3)"
            return 0
        fi
        ((SECONDS < deadline)) || fail "window $1 is at ${w}x${h}+${x}+${y}, not on $2 ($3)"
        sleep 0.1
    done
}
primary=${primary_w}x${primary_h}+0+0
window_on "$fixture_window" "$primary" "focused on the primary"
presses_before=$(grep -c "^key-press" "$work/fixture.log" || true)
say_command connect 127.0.0.1
type_code "$work/window-receiver.out" "the fifth receiver"
wait_for_line "$work/host.out" "Window iPad의 첫 화면과 입력 경로를 확인했습니다." "the fifth receiver's first frame"
window_receiver=$(host_command receivers | grep 'connected: .*Window iPad' | grep -oE '[0-9A-Fa-f-]{36}' |
    head -n1)
[[ -n "$window_receiver" ]] || fail "the fifth receiver is not listed as connected"
monitor=$(xrandr --listmonitors | grep "QUORVEL-") || fail "no receiver monitor in xrandr"
read -r mw mh mx my < <(grep -oE '[0-9]+/[0-9]+x[0-9]+/[0-9]+\+[0-9]+\+[0-9]+' <<<"$monitor" |
    sed -E 's#([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+)#\1 \2 \3 \4#')
echo "   xrandr --listmonitors: $(sed 's/^ *//' <<<"$monitor")"
receiver_monitor="${mw}x${mh}+${mx}+${my}"
wait_for_line "$work/window-receiver.out" "^window transfer: moved" "the move onto the receiver"
window_on "$fixture_window" "$receiver_monitor" "on the receiver's monitor"
wait_for_line "$work/window-receiver.out" "^window transfer: moved" "the move back" 1
window_on "$fixture_window" "$primary" "back on the primary"
pulled="QuorvelInputFixture의 활성 창을 Window iPad 화면으로 옮겼습니다."
wait_for_line "$work/host.out" "$pulled" "the pull shortcut" 1
window_on "$fixture_window" "$receiver_monitor" "pulled by the shortcut"
(($(grep -c "^key-press" "$work/fixture.log" || true) == presses_before)) ||
    fail "the fixture got the shortcut's keys"
echo "   host said: $pulled; the fixture got no key"
reply=$(host_command window-recall) || true
echo "   \$ quorvel-host-headless window-recall"
echo "     -> $reply"
[[ "$reply" == *"보조 화면의 창 1개를 컴퓨터 기본 화면으로 회수했습니다."* ]] ||
    fail "window-recall said: $reply"
window_on "$fixture_window" "$primary" "recalled"
recalled=$(host_command window-recall) || true
[[ "$recalled" == *"창을 회수하지 못했습니다: "* ]] || fail "a second window-recall said: $recalled"
reply=$(host_command window-pull "$window_receiver") || true
echo "   \$ quorvel-host-headless window-pull $window_receiver"
echo "     -> $reply"
[[ "$reply" == *"$pulled"* ]] || fail "window-pull said: $reply"
window_on "$fixture_window" "$receiver_monitor" "pulled"
"$fixture_binary" --geometry "400x300+$((mx + 40))+$((my + 40))" --class stubborn.Stubborn \
    --stay-put >"$work/stubborn.log" 2>"$work/stubborn.err" &
pids+=($!)
wait_for_line "$work/stubborn.log" "^ready " "the window that stays put"
stubborn_window=$(grep -m1 "^ready " "$work/stubborn.log" | grep -oE 'window=0x[0-9a-f]+' | cut -d= -f2)
window_on "$stubborn_window" "$receiver_monitor" "the window that stays put"
reply=$(host_command window-recall) || true
echo "   \$ quorvel-host-headless window-recall"
echo "     -> $reply"
[[ "$reply" == *"창 1개를 회수했고, 이동을 거부한 창 1개는 그대로 두었습니다."* ]] ||
    fail "window-recall with a window that stays put said: $reply"
window_on "$fixture_window" "$primary" "recalled"
window_on "$stubborn_window" "$receiver_monitor" "put itself back"
wait_for_line "$work/stubborn.log" "^moved-back " "the window putting itself back"
echo "== 7. moved there and back by request, shortcut and verbs; the window that stays put is counted as refused"
echo "== the input demo finished"
