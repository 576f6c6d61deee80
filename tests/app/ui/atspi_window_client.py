"""Drives the host's main window over AT-SPI, as a screen reader or an
automation client would: controls are found by their accessible name and
role, and worked through their Action and EditableText interfaces only.

The host's accessibility tree fills in as the window appears, so every look
up waits, within a generous bound, for what it needs to be there.
"""

import argparse
import sys

sys.dont_write_bytecode = True

import atspi_window  # noqa: E402
from atspi_window import (BUTTONS, FIELDS, fail, find, press, screenshot,  # noqa: E402
                          wait_for)

import pyatspi  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--receiver-log", required=True)
    parser.add_argument("--screenshots", required=True)
    options = parser.parse_args()

    application = wait_for("the host on the accessibility bus", atspi_window.host_application)
    atspi_window.diagnosis_root = application

    connect = wait_for("the workspace row 기기 연결",
                       lambda: find(application, "기기 연결", BUTTONS))
    press(connect, "기기 연결")

    field = wait_for("the direct address field",
                     lambda: find(application, "직접 주소로 연결", FIELDS))
    field.queryEditableText().setTextContents("127.0.0.1")
    dial = wait_for("인증 후 연결", lambda: find(application, "인증 후 연결", BUTTONS))
    press(dial, "인증 후 연결")

    def receiver_printed_its_code():
        with open(options.receiver_log, encoding="utf-8") as log:
            return "QUORVEL-PAIRING-CODE" in log.read()

    wait_for("the receiver's code (the pairing never reached it)", receiver_printed_its_code)
    print("the typed address reached the receiver, which shows its code")
    screenshot(options.screenshots, "atspi-connect.png")

    # The code sheet: the receiver's code typed through the field's editable
    # text, with letters around it that the host drops, then 확인.
    with open(options.receiver_log, encoding="utf-8") as log:
        code = [line.split()[-1] for line in log if "QUORVEL-PAIRING-CODE" in line][-1]
    code_field = wait_for("the code field 6자리 인증 번호",
                          lambda: find(application, "6자리 인증 번호", FIELDS))
    code_field.queryEditableText().setTextContents("a" + code + "b")
    confirm = wait_for("확인 on the code sheet", lambda: find(application, "확인", BUTTONS))
    press(confirm, "확인")
    wait_for("the code sheet to close",
             lambda: find(application, "6자리 인증 번호", FIELDS) is None)
    print("the code typed through the field paired the receiver")

    section = wait_for("the section 권한 및 상태",
                       lambda: find(application, "권한 및 상태", BUTTONS))
    press(section, "권한 및 상태")
    reset = wait_for("신뢰 기기 기록 초기화",
                     lambda: find(application, "신뢰 기기 기록 초기화", BUTTONS))
    press(reset, "신뢰 기기 기록 초기화")
    wait_for("모두 삭제 in the confirmation", lambda: find(application, "모두 삭제", BUTTONS))
    screenshot(options.screenshots, "atspi-trust-reset.png")
    cancel = wait_for("취소 in the confirmation", lambda: find(application, "취소", BUTTONS))
    press(cancel, "취소")
    wait_for("the confirmation to close",
             lambda: find(application, "모두 삭제", BUTTONS) is None)
    print("the trust reset asked first and 취소 closed it")

    permission_assistant(application, options.screenshots)


# What the assistant's action button reads at each of its steps.
ASSISTANT_STEPS = ("호환성 안내 보기", "화면 기록 설정 열기", "입력 권한 설정 열기",
                   "로컬 네트워크 설정 열기", "완료")
ASSISTANT_COMPLETED = "권한 설정을 완료했습니다. 이제 수신 기기를 연결할 수 있습니다."


def open_permission_assistant(application):
    opener = wait_for("the button that opens the permission assistant",
                      lambda: find(application, "권한 설정 도우미 열기", BUTTONS) or
                      find(application, "권한 설정 도우미 · 준비 완료", BUTTONS))
    press(opener, opener.name)
    return wait_for("나중에 on the permission assistant",
                    lambda: find(application, "나중에", BUTTONS))


def permission_assistant(application, screenshots):
    """The assistant lies over the window: its two buttons are found by name
    and pressed. "나중에" closes it; the step's button either finishes (완료
    closes it) or acts and keeps it up, on the same or the next step."""
    later = open_permission_assistant(application)
    screenshot(screenshots, "atspi-permission-assistant.png")
    press(later, "나중에")
    wait_for("the permission assistant to close after 나중에",
             lambda: find(application, "나중에", BUTTONS) is None)
    print("나중에 closed the permission assistant")

    later = open_permission_assistant(application)
    # The sidebar has buttons of the same names: the step's button is the one
    # on the assistant's card, beside "나중에".
    card = later.parent
    step = wait_for("the assistant's step button",
                    lambda: next((node for node in (find(card, title, BUTTONS)
                                                    for title in ASSISTANT_STEPS) if node), None))
    title = step.name
    press(step, title)
    if title == "완료":
        wait_for("the permission assistant to close after 완료",
                 lambda: find(application, "나중에", BUTTONS) is None)
        wait_for("the completion in the status line",
                 lambda: find(application, ASSISTANT_COMPLETED, (pyatspi.ROLE_LABEL,)))
    else:
        # It acts and stays: the user comes back to it from the settings.
        later = find(application, "나중에", BUTTONS)
        if later is None:
            fail("the permission assistant closed after " + title)
        press(later, "나중에")
        wait_for("the permission assistant to close",
                 lambda: find(application, "나중에", BUTTONS) is None)
    print("the permission assistant's " + title + " was pressed")


if __name__ == "__main__":
    main()
