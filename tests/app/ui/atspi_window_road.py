"""The road of one receiver through the host's main window, driven over
AT-SPI as a screen reader or an automation client would:

  1. "기기 연결", "127.0.0.1" into the direct address field, "인증 후 연결";
     the receiver's code into "6자리 인증 번호", "확인"; the reconnection
     question answered with "계속 자동 재연결";
  2. on "홈" the receiver's card; "스피커만" in its mode switch shows
     "사용 모드 전환 중…" and the card comes back as a speaker without a
     new code;
  3. on "사운드" the computer-sound switch on (the receiver starts playing),
     then the receiver's "… 채널 gain" slider to 50 % through the Value
     interface (the receiver is told the new level);
  4. "안전하게 연결 종료…" in the channel's menu and the confirmation end it
     (the receiver is told why) and "다시 허용" appears on "홈";
  5. run on its own with --room-log, once the receiver above is gone: two
     simulated iPads and the sensor iPhone of one simulated room paired by
     their typed addresses (the default mode set to "스피커만 사용", then
     "iPhone 보정 센서", with the keyboard in the connection settings), and on
     "보정·고급" the room measured with "iPhone으로 룸 응답 측정" and its
     proposals approved from the window: one iPad's with its own "승인", then
     the rest with "모든 제안 승인".

A screenshot follows each step, after the check that Hangul draws. With
--tour, every workspace, the control center's pages and the sheets are
photographed too while the receiver is connected. Each step prints what it
saw; a step that cannot be done says exactly what the window lacks.
"""

import argparse
import glob
import os
import sys
import time

sys.dont_write_bytecode = True

import atspi_window  # noqa: E402
from atspi_window import (BUTTONS, FIELDS, LABELS, SLIDERS, fail,  # noqa: E402
                          find, find_where, press, read_log, screenshot, set_fraction,
                          type_text, wait_for)

# Titles, and the names of their screenshots.
WORKSPACES = (("홈", "home"), ("디스플레이", "displays"), ("사운드", "sound"),
              ("기기 연결", "connect"), ("보정·고급", "advanced"))
CONTROL_CENTER_PAGES = (("전체", "overview"), ("화면", "displays"), ("음향", "audio"))
SOUND_SWITCH = "컴퓨터 음악·영상 소리"
ROOM_START = "iPhone으로 룸 응답 측정"
ROOM_STOP = "룸 측정 중지"
ROOM_NOT_READY = "준비된 iPhone 보정 센서와 공통 시계가 확인된 iPad 스피커가 필요합니다."
ROOM_PROPOSALS = "iPad 2대의 룸 EQ 제안을 만들었습니다. 사용자 승인 전에는 적용하지 않습니다."
ROOM_KEPT = "기존 룸 EQ 2대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다."
# The connection settings' default mode: a combo box named by its choice.
PRESET_TITLES = ("확장 화면 + 스피커", "확장 화면만", "스피커만 사용", "iPhone 보정 센서")
# The keys that walk an open list, as X names them.
KEY_UP, KEY_DOWN, KEY_RETURN, KEY_ESCAPE = 0xFF52, 0xFF54, 0xFF0D, 0xFF1B
HOST_ENDED = "호스트에서 연결을 해제했습니다."
SWITCHING = "사용 모드 전환 중…"
END_ITEM = "안전하게 연결 종료…"


def volume_of(line):
    """The level of a receiver's line "sound: …, volume 0.70"."""
    try:
        return float(line.rsplit(", volume ", 1)[1].split()[0])
    except (IndexError, ValueError):
        return -1.0


class Road:
    def __init__(self, options):
        self.options = options
        self.application = wait_for("the host on the accessibility bus",
                                    atspi_window.host_application)
        atspi_window.diagnosis_root = self.application
        self.name = options.receiver_name
        # A later part of the road numbers its screenshots on from the
        # earlier ones.
        self.shot = len(glob.glob(os.path.join(options.screenshots, "road-*.png")))

    # --- what the road reads -------------------------------------------------

    def receiver_log(self):
        return read_log(self.options.receiver_log)

    def receiver_lines(self, text):
        return [line for line in self.receiver_log().splitlines() if text in line]

    def wait_for_receiver(self, what, text, after=0):
        wait_for("the receiver to log " + what + " ('" + text + "')",
                 lambda: len(self.receiver_lines(text)) > after)
        return self.receiver_lines(text)[-1]

    def last_volume(self):
        lines = [line for line in self.receiver_lines("sound: ") if ", volume " in line]
        if not lines:
            fail("the receiver never said at which volume it plays")
        return volume_of(lines[-1])

    def button(self, name, what=None):
        return wait_for(what or "the button " + name,
                        lambda: find(self.application, name, BUTTONS))

    def gone(self, name, roles, what):
        wait_for(what, lambda: find(self.application, name, roles) is None)

    def step(self, text):
        print("== " + text, flush=True)

    def saw(self, text):
        print("   " + text, flush=True)

    def photograph(self, name):
        self.shot += 1
        file = "road-%02d-%s.png" % (self.shot, name)
        screenshot(self.options.screenshots, file)
        self.saw("screenshot " + file)

    def workspace(self, title):
        row = self.button(title, "the workspace row " + title)
        # The current workspace's row is checked, and pressing it again would
        # leave the workspace for the overview.
        if not atspi_window.checked(row):
            press(row, title)

    def card(self):
        """The receiver's card on 홈: its selection button, named by the
        device, its role text and its phase text."""
        prefix = self.name + ", "
        return find_where(self.application, BUTTONS, lambda n: n.startswith(prefix))

    # --- the steps -------------------------------------------------------------

    def connect(self):
        self.step("1. connect: 기기 연결 → 127.0.0.1 → 인증 후 연결")
        self.workspace("기기 연결")
        field = wait_for("the direct address field 직접 주소로 연결",
                         lambda: find(self.application, "직접 주소로 연결", FIELDS))
        type_text(field, "127.0.0.1")
        press(self.button("인증 후 연결"), "인증 후 연결")
        line = self.wait_for_receiver("its code (the pairing never reached it)",
                                      "QUORVEL-PAIRING-CODE")
        code = line.split()[-1]
        self.saw("the receiver shows its code")
        self.photograph("connect")

        code_field = wait_for("the code field 6자리 인증 번호",
                              lambda: find(self.application, "6자리 인증 번호", FIELDS))
        type_text(code_field, code)
        self.photograph("code")
        press(self.button("확인", "확인 on the code sheet"), "확인")
        self.gone("6자리 인증 번호", FIELDS, "the code sheet to close")
        self.saw("the code paired the receiver")

        keep = self.button("계속 자동 재연결", "the reconnection question's 계속 자동 재연결")
        self.photograph("reconnect-question")
        press(keep, "계속 자동 재연결")
        self.gone("계속 자동 재연결", BUTTONS, "the reconnection question to close")
        self.saw("계속 자동 재연결 answered the reconnection question")

    def switch_to_speaker_only(self):
        self.step("2. 홈: the receiver's card, then 스피커만 in its mode switch")
        self.workspace("홈")
        card = wait_for("the receiver's card ready on 홈 ('" + self.name + ", …, 사용 준비 완료')",
                        lambda: (lambda c: c if c and c.name.endswith("사용 준비 완료") else None)(
                            self.card()))
        self.saw("card: " + card.name)
        self.photograph("home-card")

        codes = len(self.receiver_lines("QUORVEL-PAIRING-CODE"))
        ended = len(self.receiver_lines("session ended"))
        # The card's own controls: its frame holds the selection button.
        frame = card.parent
        speaker_only = wait_for("the segment 스피커만 of the card's mode switch",
                                lambda: find(frame, "스피커만", BUTTONS))
        # The line shows until the session closes, which may take a moment
        # only: it is listened for as well as looked for.
        watch = atspi_window.NameWatch([SWITCHING])
        press(speaker_only, "스피커만")
        wait_for("the card's line " + SWITCHING,
                 lambda: SWITCHING in watch.seen or find(frame, SWITCHING, LABELS))
        watch.close()
        self.saw("the card showed " + SWITCHING)
        self.photograph("mode-switching")
        card = wait_for("the card back as a speaker ('" + self.name + ", 스피커만, 사용 준비 완료')",
                        lambda: (lambda c: c if c and c.name == self.name +
                                 ", 스피커만, 사용 준비 완료" else None)(self.card()))
        self.gone(SWITCHING, LABELS, "the card's progress line to go")
        if len(self.receiver_lines("QUORVEL-PAIRING-CODE")) != codes:
            fail("the mode change asked for a new code")
        if len(self.receiver_lines("session ended")) == ended:
            fail("the mode change never closed the receiver's session")
        self.saw("card: " + card.name + " (reconnected with the kept trust, no code)")
        self.photograph("home-speaker-only")

    def sound(self):
        self.step("3. 사운드: " + SOUND_SWITCH + " on, then the channel gain to 50 %")
        self.workspace("사운드")
        switch = wait_for("the switch " + SOUND_SWITCH + " enabled",
                          lambda: (lambda s: s if s and atspi_window.enabled(s) else None)(
                              find(self.application, SOUND_SWITCH, BUTTONS)))
        if atspi_window.checked(switch):
            # A speaker that joins alone starts the computer's sound at once:
            # the switch is worked off and on again.
            self.saw("the switch is on already (the speaker started playing when it joined)")
            stops = len(self.receiver_lines("sound: stopped"))
            press(switch, SOUND_SWITCH)
            stopped = self.wait_for_receiver("the stop of the computer's sound",
                                             "sound: stopped", stops)
            wait_for("the switch to show off", lambda: not atspi_window.checked(switch))
            self.saw("switched off; receiver: " + stopped)
        starts = len(self.receiver_lines("sound: start"))
        press(switch, SOUND_SWITCH)
        started = self.wait_for_receiver("the start of the computer's sound", "sound: start",
                                         starts)
        wait_for("the switch to show on", lambda: atspi_window.checked(switch))
        self.saw("receiver: " + started)
        self.photograph("sound-on")

        gain_name = self.name + " 채널 gain"
        slider = wait_for("the slider " + gain_name,
                          lambda: find(self.application, gain_name, SLIDERS))
        # The receiver is told the group volume times its channel gain.
        volume = self.last_volume()
        wanted = volume * 0.5
        updates = len(self.receiver_lines("sound: update"))
        set_fraction(slider, 0.5)

        def told_half():
            lines = self.receiver_lines("sound: update")[updates:]
            return next((line for line in lines
                         if abs(volume_of(line) - wanted) < 0.006), None)

        level = wait_for("the receiver to be told the level %.2f (group %.2f at gain 50 %%)"
                         % (wanted, volume), told_half)
        wait_for("the gain to read 50퍼센트",
                 lambda: "50퍼센트" in (slider.description or ""))
        self.saw("receiver: " + level)
        self.photograph("channel-gain-50")

    def disconnect(self):
        self.step("4. " + END_ITEM + " and the confirmation")
        ends = len(self.receiver_lines(HOST_ENDED))
        item = self.menu_item("고급", END_ITEM, "the channel card's menu 고급")
        self.photograph("channel-menu")
        press(item, END_ITEM)
        confirm_name = "‘" + self.name + "’ 안전하게 종료"
        confirm = self.button(confirm_name, "the confirmation's " + confirm_name)
        self.photograph("end-confirmation")
        press(confirm, confirm_name)
        line = self.wait_for_receiver("that the host ended it", HOST_ENDED, ends)
        self.saw("receiver: " + line)

        self.workspace("홈")
        allow = wait_for("the paused row's 다시 허용",
                         lambda: find(self.application, self.name + " 자동 연결 다시 허용",
                                      BUTTONS) or find(self.application, "다시 허용", BUTTONS))
        self.saw("홈 shows " + allow.name)
        self.photograph("home-paused")

    # --- the room, measured and approved from the window -------------------------

    def room_lines(self, text):
        return [line for line in read_log(self.options.room_log).splitlines() if text in line]

    def default_preset(self, title, detail):
        """Picks the connection settings' default mode as a user does: a click
        opens the picker's list, the arrow keys walk it to the entry and Return
        picks it; the mode's explanation under the picker says it took."""
        picker = wait_for("the picker of the default mode (기본 연결 용도)",
                          lambda: find_where(self.application, atspi_window.COMBOS,
                                             lambda name: name in PRESET_TITLES))
        steps = PRESET_TITLES.index(title) - PRESET_TITLES.index(picker.name)
        atspi_window.click(picker, "the picker of the default mode")
        time.sleep(0.5)
        for _ in range(abs(steps)):
            atspi_window.key(KEY_DOWN if steps > 0 else KEY_UP)
        atspi_window.key(KEY_RETURN)
        wait_for("the default mode " + title + " ('" + detail + "')",
                 lambda: picker.name == title and find(self.application, detail, LABELS))
        self.saw("the default mode is " + title)

    def pair_typed(self, name, address, ready):
        self.workspace("기기 연결")
        field = wait_for("the direct address field 직접 주소로 연결",
                         lambda: find(self.application, "직접 주소로 연결", FIELDS))
        codes = len(self.room_lines("[" + name + "] QUORVEL-PAIRING-CODE"))
        type_text(field, address)
        press(self.button("인증 후 연결"), "인증 후 연결")
        wait_for(name + "'s code",
                 lambda: len(self.room_lines("[" + name + "] QUORVEL-PAIRING-CODE")) > codes)
        code = self.room_lines("[" + name + "] QUORVEL-PAIRING-CODE")[-1].split()[-1]
        code_field = wait_for("the code field 6자리 인증 번호",
                              lambda: find(self.application, "6자리 인증 번호", FIELDS))
        type_text(code_field, code)
        press(self.button("확인", "확인 on the code sheet"), "확인")
        self.gone("6자리 인증 번호", FIELDS, "the code sheet to close")
        wait_for(name + " to be ready ('" + ready + "')",
                 lambda: self.room_lines("[" + name + "] " + ready))
        self.saw(name + " at " + address + " paired by its code: " + ready)

    def room(self):
        self.step("5. 보정·고급: the room measured at the iPhone, its proposals approved")
        self.workspace("기기 연결")
        section = self.button("세부 연결 설정", "the sidebar section 세부 연결 설정")
        if not atspi_window.checked(section):
            press(section, "세부 연결 설정")
        self.default_preset("스피커만 사용", "검은 확장 화면을 만들지 않고 스피커 연결만 준비합니다.")
        self.pair_typed("Left", "127.0.0.2", "program audio ready")
        self.pair_typed("Right", "127.0.0.3", "program audio ready")
        self.default_preset("iPhone 보정 센서",
                            "화면·스피커 슬롯을 쓰지 않고 iPhone 카메라와 내장 마이크만 준비합니다.")
        self.pair_typed("Listening iPhone", "127.0.0.4", "calibration sensor ready")

        self.workspace("보정·고급")
        switch = wait_for("the switch " + SOUND_SWITCH,
                          lambda: find(self.application, SOUND_SWITCH, BUTTONS))
        # The pair started the computer's sound as it joined; the room is
        # measured in silence.
        if atspi_window.checked(switch):
            press(switch, SOUND_SWITCH)
            wait_for("the switch to show off", lambda: not atspi_window.checked(switch))
            self.saw("the computer's sound switched off for the measurement")
        # The button is enabled from the last render; a device clock that
        # stopped counting as usable since then (a loaded machine runs its
        # rounds late) makes the host refuse the press with ROOM_NOT_READY,
        # and a person presses again once the button is enabled again.
        for _ in range(5):
            start = wait_for("the button " + ROOM_START + " enabled (the iPhone and the clocks ready)",
                             lambda: (lambda b: b if b and atspi_window.enabled(b) else None)(
                                 find(self.application, ROOM_START, BUTTONS)), bound=120)
            press(start, ROOM_START)
            outcome = atspi_window.poll(
                lambda: find(self.application, ROOM_STOP, BUTTONS) or
                find(self.application, ROOM_PROPOSALS, LABELS), bound=10)
            if outcome:
                break
            if not find(self.application, ROOM_NOT_READY, LABELS):
                fail("the press of " + ROOM_START + " neither started the measurement nor was refused")
            self.saw("the host refused the start (" + ROOM_NOT_READY + "); pressed again")
        else:
            fail("the host refused every start of the room measurement")
        self.saw("the room measurement started from the window")
        wait_for("the proposals ('" + ROOM_PROPOSALS + "')",
                 lambda: find(self.application, ROOM_PROPOSALS, LABELS), bound=120)
        for line in self.room_lines("room measurement: direct path"):
            self.saw(line)
        left = self.button("Left 룸 EQ 승인", "Left's 승인 in the room review")
        self.photograph("room-proposals")
        press(left, "Left 룸 EQ 승인")
        wait_for("Left's approval ('Left의 룸 EQ 제안을 승인했습니다.')",
                 lambda: find(self.application, "Left의 룸 EQ 제안을 승인했습니다.", LABELS))
        self.gone("Left 룸 EQ 승인", BUTTONS, "Left's answered proposal to offer no answer")
        self.saw("Left's proposal approved on its own row")
        press(self.button("모든 제안 승인"), "모든 제안 승인")
        wait_for("both approvals ('" + ROOM_KEPT + "')",
                 lambda: find(self.application, ROOM_KEPT, LABELS))
        self.gone("모든 제안 승인", BUTTONS, "the review to have nothing left to answer")
        self.saw("every proposal approved: " + ROOM_KEPT)
        self.photograph("room-approved")

    def menu_item(self, button_name, item_name, what):
        """The entry `item_name` of the pull-down menu of the button
        `button_name`, opened as a user would. On a loaded machine a click
        may land before the button takes it, or a menu open without its
        showing being heard: before each new try a menu that may be open is
        closed (a click on its button would close it, not open it), the
        button is looked up afresh, and the last try moves the pointer over
        it before pressing."""
        popups = atspi_window.PopupWatch()
        tries = ("click", "click", "slowly")
        item = None
        for index, how in enumerate(tries):
            if index > 0:
                atspi_window.key(KEY_ESCAPE)
            button = self.button(button_name, what)
            if how == "click":
                atspi_window.click(button, button_name)
            else:
                atspi_window.click_slowly(button, button_name)
            item = self.soft("the menu item %s (%s, try %d)" % (item_name, how, index + 1),
                             lambda: popups.item(item_name))
            if item is not None:
                break
        if item is None:
            atspi_window.describe_pointer()
            item = wait_for("the menu item " + item_name, lambda: popups.item(item_name))
        popups.close()
        return item

    # --- the tour of the demo ----------------------------------------------------

    def soft(self, what, probe, bound=15):
        """A tour's look up: what never shows is said and passed by."""
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            atspi_window.pump_events()
            found = probe()
            if found:
                return found
            time.sleep(0.1)
        self.saw("not shown: " + what)
        return None

    def settle(self):
        # The page paints itself after it is built; a reader's screenshot
        # waits for it a moment.
        time.sleep(0.3)

    def open_sheet(self, openers, closer, name, section=None):
        """Opens a sheet from its button (one of the names; in a collapsible
        section of the sidebar, expanded first), photographs it and closes
        it."""
        openers = (openers,) if isinstance(openers, str) else openers
        opener = " or ".join(openers)
        if section is not None:
            toggle = self.soft("the sidebar section " + section,
                               lambda: find(self.application, section, BUTTONS))
            if toggle is None:
                return
            if not atspi_window.checked(toggle):
                press(toggle, section)
        button = self.soft("the button " + opener,
                           lambda: next((node for node in (find(self.application, title, BUTTONS)
                                                           for title in openers) if node), None))
        if button is None:
            return
        press(button, button.name)
        close = self.soft(closer + " on the sheet of " + opener,
                          lambda: find(self.application, closer, BUTTONS))
        if close is None:
            return
        self.settle()
        self.photograph(name)
        press(close, closer)
        self.soft("the sheet of " + opener + " to close",
                  lambda: find(self.application, closer, BUTTONS) is None)

    def tour(self):
        self.step("tour: every workspace, the control center's pages and the sheets")
        for title, file in WORKSPACES:
            self.workspace(title)
            wait_for("the page " + title, lambda: find(self.application, title, LABELS))
            self.settle()
            self.photograph("workspace-" + file)

        self.workspace("홈")
        press(self.button("중앙 컨트롤", "the control center's opener 중앙 컨트롤"), "중앙 컨트롤")
        for page, file in CONTROL_CENTER_PAGES:
            press(self.button(page, "the control center's page " + page), page)
            self.settle()
            self.photograph("control-center-" + file)
        press(self.button("완료", "완료 of the control center"), "완료")
        self.gone("완료", BUTTONS, "the control center to close")

        self.workspace("보정·고급")
        self.open_sheet("상태 점검", "닫기", "sheet-connection-readiness")
        self.open_sheet("설치·완전 제거 안내", "닫기", "sheet-removal-guide", "진단 및 제거")
        self.open_sheet("QR로 새 기기 연결", "QR 초대 취소", "sheet-qr-invitation")
        self.open_sheet(("권한 설정 도우미 열기", "권한 설정 도우미 · 준비 완료"), "나중에",
                        "overlay-permission-assistant", "권한 및 상태")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--receiver-log")
    parser.add_argument("--receiver-name", default="")
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--tour", action="store_true")
    parser.add_argument("--room-log")
    options = parser.parse_args()

    problem = atspi_window.hangul_problem()
    if problem:
        # A missing piece of the machine: a failure under CI, a skip elsewhere.
        print("atspi client: no screenshots a reader can check: " + problem, file=sys.stderr)
        sys.exit(1 if atspi_window.is_ci() else 77)
    road = Road(options)
    if options.room_log:
        road.room()
        return
    road.connect()
    road.switch_to_speaker_only()
    road.sound()
    if options.tour:
        road.tour()
        road.workspace("사운드")
    road.disconnect()


if __name__ == "__main__":
    main()
