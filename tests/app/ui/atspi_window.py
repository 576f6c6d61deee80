"""What the AT-SPI clients of the host's window share: the host found on the
accessibility bus, controls found by their accessible name and role among
those showing, worked through their Action, EditableText and Value
interfaces only, and screenshots of the private X server.

The host's accessibility tree fills in as the window appears and changes as
the model publishes, so every look up waits, within a generous bound, for
what it needs to be there; a wait that runs out says what was showing.
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

BOUND_SECONDS = 60

BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
           pyatspi.ROLE_RADIO_BUTTON)
FIELDS = (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)
LABELS = (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)
MENU_ITEMS = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM)
SLIDERS = (pyatspi.ROLE_SLIDER,)
COMBOS = (pyatspi.ROLE_COMBO_BOX,)
LIST_ITEMS = (pyatspi.ROLE_LIST_ITEM,)

# Where a failed wait describes the window; set by the client.
diagnosis_root = None


def is_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def fail(message):
    print("atspi client: " + message, file=sys.stderr)
    if diagnosis_root is not None:
        print("atspi client: showing now:", file=sys.stderr)
        for line in showing_lines(diagnosis_root):
            print("  " + line, file=sys.stderr)
    sys.exit(1)


def pump_events():
    """Hands the events the bus has brought to their listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def poll(probe, bound=BOUND_SECONDS, every=0.1):
    """What `probe` first returns within `bound` seconds, or None."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        pump_events()
        found = probe()
        if found:
            return found
        time.sleep(every)
    return None


def wait_for(what, probe, bound=BOUND_SECONDS, every=0.1):
    found = poll(probe, bound, every)
    if not found:
        fail("never found " + what)
    return found


class NameWatch:
    """Notes which of the given accessible names appeared (shown, renamed or
    added) while it listened, however briefly they stayed: a line that a
    quick change shows for a moment is heard even when no look up could have
    caught it. Events arrive while `wait_for` waits."""

    EVENTS = ("object:state-changed:showing", "object:property-change:accessible-name",
              "object:children-changed:add")

    def __init__(self, names):
        self.names = set(names)
        self.seen = set()
        pyatspi.Registry.registerEventListener(self.heard, *self.EVENTS)

    def heard(self, event):
        for node in (event.source, event.any_data):
            try:
                if node is not None and node.name in self.names:
                    self.seen.add(node.name)
            except Exception:
                continue

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.heard, *self.EVENTS)


def host_application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.name == "quorvel-host":
            return application
    return None


def walk(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            count = node.childCount
        except Exception:
            continue
        for index in reversed(range(count)):
            try:
                stack.append(node.getChildAtIndex(index))
            except Exception:
                pass


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def enabled(node):
    try:
        return node.getState().contains(pyatspi.STATE_ENABLED)
    except Exception:
        return False


def checked(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_CHECKED) or states.contains(pyatspi.STATE_PRESSED)
    except Exception:
        return False


def find(root, name, roles):
    """The first showing control of one of the roles named exactly so."""
    for node in walk(root):
        try:
            if node.name == name and node.getRole() in roles and showing(node):
                return node
        except Exception:
            continue
    return None


def find_where(root, roles, test):
    """The first showing control of one of the roles whose name passes."""
    for node in walk(root):
        try:
            if node.getRole() in roles and showing(node) and test(node.name):
                return node
        except Exception:
            continue
    return None


def showing_lines(root):
    lines = []
    for node in walk(root):
        try:
            if showing(node) and node.name:
                lines.append(node.getRoleName() + ": " + node.name)
        except Exception:
            continue
    return lines[:200]


def press(node, what):
    action = node.queryAction()
    if action.nActions < 1:
        fail(what + " has no action")
    names = [action.getName(index) for index in range(action.nActions)]
    for preferred in ("Press", "press", "click", "Toggle", "toggle"):
        if preferred in names:
            action.doAction(names.index(preferred))
            return
    action.doAction(0)


def vertical_scroll_bar(area):
    """The showing vertical scroll bar among a scroll area's children and
    their children (Qt keeps it in a container of its own), or None."""
    for index in range(area.childCount):
        child = area.getChildAtIndex(index)
        if child is None:
            continue
        for node in [child] + [child.getChildAtIndex(i) for i in range(child.childCount)]:
            try:
                if node is None or node.getRole() != pyatspi.ROLE_SCROLL_BAR or not showing(node):
                    continue
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if box.height > box.width:
                    return node
            except Exception:
                continue
    return None


def into_view(node):
    """Scrolls the scroll area that holds a control until the control's middle
    is inside the area's view, as a user wheels to it before a click: a
    control below the view's edge still says where it is, but is drawn, and
    clicked, nowhere."""
    parent = node.parent
    while parent is not None:
        bar = vertical_scroll_bar(parent)
        if bar is not None:
            break
        parent = parent.parent
    if parent is None:
        return
    view = parent.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for _ in range(3):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        middle = box.y + box.height // 2
        # A margin for a horizontal scroll bar along the view's bottom.
        if view.y + box.height // 2 <= middle <= view.y + view.height - box.height:
            return
        value = bar.queryValue()
        wanted = value.currentValue + middle - (view.y + view.height // 2)
        value.currentValue = min(max(wanted, value.minimumValue), value.maximumValue)
        time.sleep(0.3)
        pump_events()


def click(node, what):
    """A click of the first mouse button in the middle of a control, made by
    the accessibility registry as a screen reader's "click" is, once the
    control is scrolled into view. Qt's tool buttons whose menu pops up at
    once offer "ShowMenu" and do nothing for it; only a click opens their
    menu."""
    into_view(node)
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        fail(what + " has no place on the screen")
    pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2,
                                        extents.y + extents.height // 2, "b1c")


def click_slowly(node, what):
    """A click as a hand makes it: the pointer moved over the control first,
    then the button pressed and released a moment apart, so the control has
    seen the pointer come before it is pressed."""
    into_view(node)
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        fail(what + " has no place on the screen")
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    time.sleep(0.3)
    pyatspi.Registry.generateMouseEvent(x, y, "b1p")
    time.sleep(0.15)
    pyatspi.Registry.generateMouseEvent(x, y, "b1r")


def describe_pointer():
    """Says where the pointer is and which window is under it, for a click
    that did not do what it should."""
    try:
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True,
                               text=True, timeout=10).stdout.split()
        fields = dict(line.split("=", 1) for line in where if "=" in line)
        name = subprocess.run(["xdotool", "getwindowname", fields.get("WINDOW", "0")],
                              capture_output=True, text=True, timeout=10).stdout.strip()
        print("atspi client: the pointer is at %s,%s over window %s (%s)"
              % (fields.get("X"), fields.get("Y"), fields.get("WINDOW"), name), file=sys.stderr)
    except (OSError, subprocess.SubprocessError, ValueError):
        pass


def key(keysym):
    """One press and release of the key `keysym`, made by the accessibility
    registry as a screen reader's keys are; it goes where the keyboard's focus
    (or an open list's grab) is."""
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    time.sleep(0.15)


class PopupWatch:
    """Keeps what was shown while it listened, to find popup menus among it.
    Qt lists a popup menu nowhere in the application's tree: only the event
    that shows it names it. The listener only keeps the event's source; its
    role is asked later, outside the bus's dispatch, where a slow answer or a
    source already gone costs one look up and not the menu. Events arrive
    while `wait_for` waits."""

    EVENT = "object:state-changed:showing"

    def __init__(self):
        self.shown = []
        self.menus = []
        pyatspi.Registry.registerEventListener(self.heard, self.EVENT)

    def heard(self, event):
        if event.detail1 == 1 and event.source is not None:
            self.shown.append(event.source)

    def item(self, name):
        heard, self.shown = self.shown, []
        for node in heard:
            try:
                if node.getRole() == pyatspi.ROLE_POPUP_MENU:
                    self.menus.append(node)
            except Exception:
                continue
        for menu in reversed(self.menus):
            try:
                found = find(menu, name, MENU_ITEMS)
            except Exception:
                continue
            if found is not None:
                return found
        return None

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.heard, self.EVENT)


def type_text(field, text):
    field.queryEditableText().setTextContents(text)


def set_fraction(slider, fraction):
    """Moves a slider through its Value interface to the given share of its
    range, as an assistive technology would."""
    value = slider.queryValue()
    value.currentValue = value.minimumValue + (value.maximumValue - value.minimumValue) * fraction


def read_log(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            return log.read()
    except FileNotFoundError:
        return ""


def screenshot(folder, name):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, name)], check=False)


def inked_pixels(text, font):
    """Dark pixels of one text drawn at 40 px in the font (ImageMagick)."""
    drawn = subprocess.run(["convert", "-size", "160x80", "xc:white", "-font", font,
                            "-pointsize", "40", "-gravity", "center", "-fill", "black",
                            "-annotate", "0", text, "-depth", "8", "gray:-"],
                           capture_output=True, check=False)
    if drawn.returncode != 0:
        return None, b""
    return sum(1 for byte in drawn.stdout if byte < 128), drawn.stdout


def hangul_problem():
    """Empty when Hangul draws as distinct syllables in the font that covers
    it; otherwise why not. Every syllable drawn as the same missing-glyph box
    would make the screenshots show nothing a reader can check."""
    matched = subprocess.run(["fc-match", "-f", "%{file}", ":lang=ko"], capture_output=True,
                             text=True, check=False)
    listed = subprocess.run(["fc-list", ":lang=ko", "family"], capture_output=True, text=True,
                            check=False)
    if matched.returncode != 0 or not listed.stdout.strip():
        return "no font covers Hangul (fonts-noto-cjk)"
    font = matched.stdout.strip()
    han, han_image = inked_pixels("한", font)
    geul, geul_image = inked_pixels("글", font)
    # U+0378 is unassigned, so it draws as the missing-glyph mark (or nothing).
    _, missing_image = inked_pixels("\u0378", font)
    if han is None or geul is None:
        return "ImageMagick cannot draw text in " + font
    if han <= 40 or geul <= 40:
        return "Hangul draws no ink in " + font
    if han_image == geul_image or han_image == missing_image or geul_image == missing_image:
        return "Hangul syllables draw as the missing-glyph mark in " + font
    return ""
