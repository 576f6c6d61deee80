#!/usr/bin/python3
"""A stand-in Mutter for tests: org.gnome.Mutter.ScreenCast, RemoteDesktop and
DisplayConfig on the session bus given by DBUS_SESSION_BUS_ADDRESS, with the
computer's own monitor 'Meta-0' (1920x1080) and a virtual monitor for each
recorded stream once a test's consumer says it negotiated.

It answers as Mutter 43 does, and a test makes it misbehave through the
org.quorvel.FakeMutter.Control interface on /org/quorvel/FakeMutter:
  SetFault(s name): one of
    refuse-session    RemoteDesktop.CreateSession fails
    refuse-record     ScreenCast.Session.RecordVirtual fails
    no-node           the stream never announces its node
    node-as-string    PipeWireStreamAdded carries a string
    no-monitor        a negotiation adds no monitor
    wrong-mode        the monitor comes at half the negotiated width
    refuse-scale      no mode supports scale 2
    state-signature   GetCurrentState answers another signature
    stale             ApplyMonitorsConfig answers the stale-serial error
    die-on-record     the process exits at RecordVirtual
    die-on-apply      the process exits at ApplyMonitorsConfig
  SetVersion(i), SetLayoutMode(u)
  Negotiate(u node, i width, i height): a consumer negotiated the stream
  CloseSession(s remote-desktop session path): as the shell's indicator does
  AddMonitor(s connector, i x, i y, i width, i height): a monitor of the computer
  MoveMonitor(s connector, i x, i y): Mutter's own relayout
  SessionCount() -> u: sessions still running
Every call to Mutter's interfaces is logged with ListCalls() -> as.
"""

import os
import random
import string
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SC = "org.gnome.Mutter.ScreenCast"
RD = "org.gnome.Mutter.RemoteDesktop"
DC = "org.gnome.Mutter.DisplayConfig"
CONTROL = "org.quorvel.FakeMutter.Control"
PROPS = "org.freedesktop.DBus.Properties"


class Monitor:
    def __init__(self, connector, x, y, width, height, virtual):
        self.connector = connector
        self.x, self.y = x, y
        self.width, self.height = width, height
        self.scale = 1.0
        self.primary = False
        self.virtual = virtual

    def mode_id(self):
        return "%dx%d@60.000" % (self.width, self.height)


class State:
    def __init__(self):
        self.faults = set()
        self.version = 4
        self.layout_mode = 2
        self.serial = 1
        self.monitors = [Monitor("Meta-0", 0, 0, 1920, 1080, False)]
        self.monitors[0].primary = True
        self.next_connector = 1
        self.next_node = 40
        self.next_session = 1
        self.calls = []
        self.sessions = {}  # remote desktop path -> RemoteDesktopSession

    def changed(self):
        self.serial += 1
        config.MonitorsChanged()

    def sizes(self, monitor):
        if self.layout_mode == 1:
            return int(round(monitor.width / monitor.scale)), int(round(monitor.height / monitor.scale))
        return monitor.width, monitor.height

    def scales(self, monitor):
        if "refuse-scale" in self.faults:
            return dbus.Array([1.0], signature="d")
        return dbus.Array([1.0, 2.0], signature="d")


def log(name):
    state.calls.append(name)


class DisplayConfig(dbus.service.Object):
    # No fixed signature, so that a fault can answer with another one.
    @dbus.service.method(DC, in_signature="")
    def GetCurrentState(self):
        if "state-signature" in state.faults:
            return (dbus.UInt32(state.serial), dbus.String("Meta-0"))
        monitors, logical = [], []
        for m in state.monitors:
            monitor_id = (m.connector, "MetaVendor", "MetaVirtualMonitor", "0x00")
            mode = (m.mode_id(), dbus.Int32(m.width), dbus.Int32(m.height), dbus.Double(60.0),
                    dbus.Double(1.0), state.scales(m),
                    dbus.Dictionary({"is-current": True, "is-preferred": True}, signature="sv"))
            monitors.append((monitor_id, dbus.Array([mode], signature="(siiddada{sv})"),
                             dbus.Dictionary({"is-builtin": False}, signature="sv")))
            logical.append((dbus.Int32(m.x), dbus.Int32(m.y), dbus.Double(m.scale), dbus.UInt32(0),
                            dbus.Boolean(m.primary), dbus.Array([monitor_id], signature="(ssss)"),
                            dbus.Dictionary({}, signature="sv")))
        props = dbus.Dictionary({"layout-mode": dbus.UInt32(state.layout_mode, variant_level=1)},
                                signature="sv")
        return (dbus.UInt32(state.serial),
                dbus.Array(monitors, signature="((ssss)a(siiddada{sv})a{sv})"),
                dbus.Array(logical, signature="(iiduba(ssss)a{sv})"), props)

    @dbus.service.method(DC, in_signature="uua(iiduba(ssa{sv}))a{sv}", out_signature="")
    def ApplyMonitorsConfig(self, serial, method, logical, props):
        log("ApplyMonitorsConfig %d %d" % (serial, method))
        if "die-on-apply" in state.faults:
            os._exit(0)
        if "stale" in state.faults or serial != state.serial:
            raise dbus.exceptions.DBusException(
                "The requested configuration is based on stale information",
                name="org.freedesktop.DBus.Error.AccessDenied")
        placed = []
        for (x, y, scale, transform, primary, monitors) in logical:
            for (connector, mode_id, _) in monitors:
                m = next((m for m in state.monitors if m.connector == connector), None)
                if m is None or mode_id != m.mode_id():
                    raise dbus.exceptions.DBusException(
                        "Invalid mode", name="org.freedesktop.DBus.Error.InvalidArgs")
                if scale != 1.0 and scale not in state.scales(m):
                    raise dbus.exceptions.DBusException(
                        "Scale %g not valid for resolution %dx%d" % (scale, m.width, m.height),
                        name="org.freedesktop.DBus.Error.InvalidArgs")
                placed.append((m, int(x), int(y), float(scale), bool(primary)))
        if len(placed) != len(state.monitors):
            raise dbus.exceptions.DBusException(
                "Monitors missing", name="org.freedesktop.DBus.Error.InvalidArgs")
        rects = []
        for (m, x, y, scale, _) in placed:
            w, h = (m.width, m.height)
            if state.layout_mode == 1:
                w, h = int(round(w / scale)), int(round(h / scale))
            rects.append((x, y, x + w, y + h))
        if min(r[0] for r in rects) != 0 or min(r[1] for r in rects) != 0:
            raise dbus.exceptions.DBusException(
                "Logical monitors positions are offset",
                name="org.freedesktop.DBus.Error.InvalidArgs")
        for i, a in enumerate(rects):
            if len(rects) == 1:
                break
            touches = False
            for j, b in enumerate(rects):
                if i == j:
                    continue
                if a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]:
                    raise dbus.exceptions.DBusException(
                        "Logical monitors overlap", name="org.freedesktop.DBus.Error.InvalidArgs")
                side = (a[2] == b[0] or b[2] == a[0]) and a[1] < b[3] and b[1] < a[3]
                top = (a[3] == b[1] or b[3] == a[1]) and a[0] < b[2] and b[0] < a[2]
                touches = touches or side or top
            if not touches:
                raise dbus.exceptions.DBusException(
                    "Logical monitors not adjacent", name="org.freedesktop.DBus.Error.InvalidArgs")
        for (m, x, y, scale, primary) in placed:
            m.x, m.y, m.scale, m.primary = x, y, scale, primary
        state.changed()

    @dbus.service.signal(DC, signature="")
    def MonitorsChanged(self):
        pass


class Stream(dbus.service.Object):
    def __init__(self, path, session):
        dbus.service.Object.__init__(self, bus, path)
        self.path = path
        self.session = session
        self.node = None
        self.monitor = None
        # The connector a RecordMonitor stream shows: negotiating it makes
        # no monitor.
        self.recorded = None

    @dbus.service.signal("org.gnome.Mutter.ScreenCast.Stream", signature="u")
    def PipeWireStreamAdded(self, node):
        pass

    def announce(self):
        if "no-node" in state.faults:
            return
        self.node = state.next_node
        state.next_node += 1
        if "node-as-string" in state.faults:
            # A signal of the right name with a string: sent by hand.
            message = dbus.lowlevel.SignalMessage(self.path, "org.gnome.Mutter.ScreenCast.Stream",
                                                  "PipeWireStreamAdded")
            message.append(str(self.node), signature="s")
            bus.send_message(message)
            return
        self.PipeWireStreamAdded(dbus.UInt32(self.node))

    def drop(self):
        if self.monitor is not None and self.monitor in state.monitors:
            state.monitors.remove(self.monitor)
            self.monitor = None
            state.changed()
        self.remove_from_connection()


class ScreenCastSession(dbus.service.Object):
    def __init__(self, path, remote):
        dbus.service.Object.__init__(self, bus, path)
        self.path = path
        self.remote = remote
        self.streams = []

    @dbus.service.method("org.gnome.Mutter.ScreenCast.Session", in_signature="a{sv}", out_signature="o")
    def RecordVirtual(self, properties):
        log("RecordVirtual cursor-mode=%s" % properties.get("cursor-mode"))
        if "die-on-record" in state.faults:
            os._exit(0)
        if "refuse-record" in state.faults:
            raise dbus.exceptions.DBusException("Failed to record virtual monitor",
                                                name="org.freedesktop.DBus.Error.Failed")
        path = "%s/Stream/u%d" % (self.path.rsplit("/Session", 1)[0], len(streams) + 1)
        stream = Stream(path, self)
        streams[len(streams)] = stream
        self.streams.append(stream)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.gnome.Mutter.ScreenCast.Session", in_signature="sa{sv}", out_signature="o")
    def RecordMonitor(self, connector, properties):
        log("RecordMonitor %s cursor-mode=%s" % (connector, properties.get("cursor-mode")))
        if not any(m.connector == connector for m in state.monitors):
            raise dbus.exceptions.DBusException("Unknown monitor",
                                                name="org.freedesktop.DBus.Error.Failed")
        path = "%s/Stream/u%d" % (self.path.rsplit("/Session", 1)[0], len(streams) + 1)
        stream = Stream(path, self)
        stream.recorded = str(connector)
        streams[len(streams)] = stream
        self.streams.append(stream)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.gnome.Mutter.ScreenCast.Session", in_signature="", out_signature="")
    def Start(self):
        raise dbus.exceptions.DBusException("Must be started from remote desktop session",
                                            name="org.freedesktop.DBus.Error.Failed")

    @dbus.service.signal("org.gnome.Mutter.ScreenCast.Session", signature="")
    def Closed(self):
        pass

    def close(self):
        for stream in self.streams:
            stream.drop()
        self.streams = []
        self.Closed()
        self.remove_from_connection()


streams = {}


class RemoteDesktopSession(dbus.service.Object):
    def __init__(self, path, owner):
        dbus.service.Object.__init__(self, bus, path)
        self.path = path
        self.owner = owner
        self.id = "".join(random.choice(string.ascii_letters) for _ in range(16))
        self.screen_cast = None
        self.running = False

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "SessionId":
            return self.id
        raise dbus.exceptions.DBusException("no property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method("org.gnome.Mutter.RemoteDesktop.Session", in_signature="", out_signature="")
    def Start(self):
        log("Start")
        self.running = True
        if self.screen_cast:
            for stream in self.screen_cast.streams:
                stream.announce()

    @dbus.service.method("org.gnome.Mutter.RemoteDesktop.Session", in_signature="", out_signature="")
    def Stop(self):
        log("Stop")
        # As Mutter 43: a session that never started cannot be stopped.
        if not self.running:
            raise dbus.exceptions.DBusException("Session not started",
                                                name="org.freedesktop.DBus.Error.Failed")
        self.close()

    @dbus.service.method("org.gnome.Mutter.RemoteDesktop.Session", in_signature="sdd", out_signature="",
                         sender_keyword="sender")
    def NotifyPointerMotionAbsolute(self, stream, x, y, sender=None):
        self.check_input(stream, sender)
        log("NotifyPointerMotionAbsolute %s %g %g" % (stream, x, y))

    @dbus.service.method("org.gnome.Mutter.RemoteDesktop.Session", in_signature="ib", out_signature="",
                         sender_keyword="sender")
    def NotifyPointerButton(self, button, pressed, sender=None):
        self.check_input(None, sender)
        log("NotifyPointerButton %s %d %d" % (self.path, button, pressed))

    @dbus.service.method("org.gnome.Mutter.RemoteDesktop.Session", in_signature="ui", out_signature="",
                         sender_keyword="sender")
    def NotifyPointerAxisDiscrete(self, axis, steps, sender=None):
        self.check_input(None, sender)
        log("NotifyPointerAxisDiscrete %s %d %d" % (self.path, axis, steps))

    @dbus.service.method("org.gnome.Mutter.RemoteDesktop.Session", in_signature="ddu", out_signature="",
                         sender_keyword="sender")
    def NotifyPointerAxis(self, dx, dy, flags, sender=None):
        self.check_input(None, sender)
        log("NotifyPointerAxis %s %g %g %d" % (self.path, dx, dy, flags))

    @dbus.service.method("org.gnome.Mutter.RemoteDesktop.Session", in_signature="ub", out_signature="",
                         sender_keyword="sender")
    def NotifyKeyboardKeycode(self, keycode, pressed, sender=None):
        self.check_input(None, sender)
        log("NotifyKeyboardKeycode %s %d %d" % (self.path, keycode, pressed))

    # As Mutter: input only from the connection that made the session, to a
    # started session, and motion only on a stream of its own.
    def check_input(self, stream, sender):
        if sender != self.owner:
            raise dbus.exceptions.DBusException("Permission denied",
                                                name="org.freedesktop.DBus.Error.AccessDenied")
        if not self.running:
            raise dbus.exceptions.DBusException("Session not started",
                                                name="org.freedesktop.DBus.Error.Failed")
        if stream is not None and not any(
                s.path == stream for s in (self.screen_cast.streams if self.screen_cast else [])):
            raise dbus.exceptions.DBusException("Unknown stream",
                                                name="org.freedesktop.DBus.Error.Failed")

    @dbus.service.signal("org.gnome.Mutter.RemoteDesktop.Session", signature="")
    def Closed(self):
        pass

    def close(self):
        if self.path not in state.sessions:
            return
        del state.sessions[self.path]
        if self.screen_cast:
            self.screen_cast.close()
        self.Closed()
        self.remove_from_connection()


class ScreenCast(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "Version":
            return dbus.Int32(state.version)
        raise dbus.exceptions.DBusException("no property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(SC, in_signature="a{sv}", out_signature="o")
    def CreateSession(self, properties):
        log("ScreenCast.CreateSession")
        remote = next((s for s in state.sessions.values()
                       if s.id == properties.get("remote-desktop-session-id")), None)
        if remote is None:
            raise dbus.exceptions.DBusException("No remote desktop session found",
                                                name="org.freedesktop.DBus.Error.Failed")
        path = "/org/gnome/Mutter/ScreenCast/Session/u%d" % state.next_session
        state.next_session += 1
        remote.screen_cast = ScreenCastSession(path, remote)
        return dbus.ObjectPath(path)


class RemoteDesktop(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "Version":
            return dbus.Int32(1)
        raise dbus.exceptions.DBusException("no property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(RD, in_signature="", out_signature="o", sender_keyword="sender")
    def CreateSession(self, sender=None):
        log("RemoteDesktop.CreateSession")
        if "refuse-session" in state.faults:
            raise dbus.exceptions.DBusException("Session creation inhibited",
                                                name="org.freedesktop.DBus.Error.Failed")
        path = "/org/gnome/Mutter/RemoteDesktop/Session/u%d" % state.next_session
        state.next_session += 1
        session = RemoteDesktopSession(path, sender)
        state.sessions[path] = session
        return dbus.ObjectPath(path)


class Control(dbus.service.Object):
    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def SetFault(self, name):
        state.faults.add(str(name))

    @dbus.service.method(CONTROL, in_signature="i", out_signature="")
    def SetVersion(self, version):
        state.version = int(version)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetLayoutMode(self, mode):
        state.layout_mode = int(mode)
        state.changed()

    @dbus.service.method(CONTROL, in_signature="uii", out_signature="")
    def Negotiate(self, node, width, height):
        stream = next((s for s in streams.values() if s.node == node), None)
        if stream is None or stream.recorded is not None or "no-monitor" in state.faults:
            return
        if "wrong-mode" in state.faults:
            width = width // 2
        right = max(m.x + state.sizes(m)[0] for m in state.monitors)
        monitor = Monitor("Meta-%d" % state.next_connector, right, 0, int(width), int(height), True)
        state.next_connector += 1
        stream.monitor = monitor
        state.monitors.append(monitor)
        state.changed()

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def CloseSession(self, path):
        session = state.sessions.get(str(path))
        if session:
            session.close()

    @dbus.service.method(CONTROL, in_signature="siiii", out_signature="")
    def AddMonitor(self, connector, x, y, width, height):
        state.monitors.append(Monitor(str(connector), int(x), int(y), int(width), int(height), False))
        state.changed()

    @dbus.service.method(CONTROL, in_signature="sii", out_signature="")
    def MoveMonitor(self, connector, x, y):
        for m in state.monitors:
            if m.connector == connector:
                m.x, m.y = int(x), int(y)
        state.changed()

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def SessionCount(self):
        return dbus.UInt32(len(state.sessions))

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def ListCalls(self):
        return dbus.Array(state.calls, signature="s")


def owner_left(name, old, new):
    # Mutter ends the sessions of a client that left the bus.
    if new or not name.startswith(":"):
        return
    for session in list(state.sessions.values()):
        if session.owner == name:
            session.close()


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
state = State()
config = DisplayConfig(bus, "/org/gnome/Mutter/DisplayConfig")
ScreenCast(bus, "/org/gnome/Mutter/ScreenCast")
RemoteDesktop(bus, "/org/gnome/Mutter/RemoteDesktop")
Control(bus, "/org/quorvel/FakeMutter")
bus.add_signal_receiver(owner_left, "NameOwnerChanged", "org.freedesktop.DBus",
                        "org.freedesktop.DBus", "/org/freedesktop/DBus")
for arg in sys.argv[1:]:
    if arg.startswith("--fault="):
        state.faults.add(arg[len("--fault="):])
    elif arg.startswith("--version="):
        state.version = int(arg[len("--version="):])
    elif arg == "--without-remote-desktop":
        state.without_remote_desktop = True
names = [DC, SC] if getattr(state, "without_remote_desktop", False) else [DC, SC, RD]
# The names come last: a test that sees them finds every object in place.
held = [dbus.service.BusName(name, bus) for name in names]
GLib.MainLoop().run()
