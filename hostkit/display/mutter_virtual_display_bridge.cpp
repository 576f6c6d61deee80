/*
 * Creates virtual monitors by opening linked RemoteDesktop and ScreenCast sessions in Mutter over
 * D-Bus, consuming their PipeWire streams and tracking where Mutter places the monitors. The same
 * sessions carry pointer and keyboard input back, and a separate session that records the main
 * monitor serves input aimed there. Signal handlers only set flags in the bridge or a session;
 * public methods process pending signals and then act on those flags. The recursive busLock_
 * guards the bus and the display table, while streamsLock_ guards the stream tables alone and is
 * taken inside busLock_, never the other way round.
 */
#include "hostkit/display/mutter_virtual_display_bridge.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace quorvel {
namespace {

namespace code = virtual_display_runtime_code;
namespace stage = virtual_display_creation_stage;
using State = MutterDisplayState;

constexpr const char* kRemoteDesktopInterface = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCastInterface = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
// The cursor travels as stream metadata, never drawn into the picture: the
// receiver draws its own.
constexpr std::uint32_t kCursorAsMetadata = 2;
// The method argument of ApplyMonitorsConfig; apply() passes it for a change of scale as well as
// for a new arrangement.
constexpr std::uint32_t kTemporaryConfiguration = 1;

// The limit holds for each bus call, so a probe that makes several of them can take longer in
// total.
constexpr std::chrono::milliseconds kProbeTimeout{2000};

// Scales are floating-point values that come back over the bus, so they are compared with a
// tolerance: 2.0004 passes for 2, 2.002 does not.
bool sameScale(double a, double b) {
    return std::fabs(a - b) < 1e-3;
}

// Whether a PipeWire daemon listens on its socket in `runtimeDirectory`
// (PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE name another place or socket).
bool pipewireListens(const std::optional<std::string>& runtimeDirectory) {
    std::filesystem::path directory;
    if (const char* own = std::getenv("PIPEWIRE_RUNTIME_DIR"); own && *own) {
        directory = own;
    } else if (runtimeDirectory) {
        directory = *runtimeDirectory;
    } else {
        return false;
    }
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    // With neither variable set this is "pipewire-0" in the runtime directory. A relative
    // PIPEWIRE_REMOTE such as "work" names a socket in the same directory, and an absolute one
    // replaces the whole path.
    const std::filesystem::path socketPath =
        remote && *remote
            ? (std::filesystem::path(remote).is_absolute() ? std::filesystem::path(remote)
                                                           : directory / remote)
            : directory / "pipewire-0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socketPath.string();
    // The comparison keeps one byte for the terminating zero that the copy below includes; a
    // longer path could not be addressed and counts as not listening.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting tells a live daemon from a socket file left behind by a dead one, which a mere
    // check for the file could not. The connection is closed again at once.
    const bool listens = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listens;
}

// A call's reply of exactly one value of `signature`, or nothing.
bool readObjectPath(sd_bus_message* reply, std::string& out) {
    const char* path = nullptr;
    // A null reply, which is what a refused call leaves, fails here too, so callers need no check
    // of their own. The path points into the message, hence the copy into `out` before the caller
    // releases the reply.
    if (reply == nullptr || sd_bus_message_has_signature(reply, "o") <= 0 ||
        sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr)
        return false;
    out = path;
    return true;
}

// Separates a bus or a Mutter that went away from one that answered with a refusal. An empty name
// means that no D-Bus error arrived because the bus itself failed. Callers map the first case to
// connectionLost and the second to a code of their own.
bool isGone(const MutterBus::Error& error) {
    return error.name.empty() || error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error.name == "org.freedesktop.DBus.Error.NoReply" ||
           error.name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           error.name == "org.freedesktop.DBus.Error.Disconnected";
}

}  // namespace

// One display's two sessions, its stream and the signals Mutter sends of
// them. Signals count only from the owners of Mutter's names the bridge
// connected to.
struct MutterVirtualDisplayBridge::Session {
    std::string remoteDesktop;
    std::string screenCast;
    std::string stream;
    // Empty until PipeWireStreamAdded arrives; startSession() waits for it.
    std::optional<std::uint32_t> node;
    // Set once Mutter accepted Start. stop() reads it to decide whether the session has to be
    // started before it can be stopped.
    bool started = false;
    // True once Mutter closed either of the two sessions, or once stop() ran. No further call is
    // made on a session in this state.
    bool closed = false;
    // Points at the bridge's dirty_ for a display, so that a closing makes takeDisplayChanges()
    // look again. It stays null for the main monitor's input session, whose end is noticed at its
    // next use instead.
    bool* dirty = nullptr;
    // The matches behind these slots carry the Session's address as their context. A Session
    // therefore has to stay at one address while they live, which is why it is held through a
    // unique_ptr: moving a Display moves the pointer and not the Session.
    MutterSlot remoteDesktopClosed, screenCastClosed, streamAdded;
    std::shared_ptr<MutterDisplayStream> consumer;

    static int onClosed(sd_bus_message*, void* context, sd_bus_error*) {
        auto* self = static_cast<Session*>(context);
        self->closed = true;
        if (self->dirty) *self->dirty = true;
        return 0;
    }
    static int onStreamAdded(sd_bus_message* message, void* context, sd_bus_error*) {
        auto* self = static_cast<Session*>(context);
        std::uint32_t node = 0;
        // Another signature is no node: the creation then waits in vain and
        // fails at its stage.
        if (sd_bus_message_has_signature(message, "u") <= 0 ||
            sd_bus_message_read(message, "u", &node) < 0)
            return 0;
        // The first node announced is kept; a later signal does not replace it.
        if (!self->node) self->node = node;
        return 0;
    }
};

// Answers whether a bridge could work here, on a short-lived connection and without creating any
// session. Nothing is returned when there is no bus or no Mutter on it, so the caller can tell
// "not this desktop" from a Mutter that is present but unusable, which gets a code.
std::optional<std::int32_t> MutterVirtualDisplayBridge::probe(
    const std::optional<std::string>& busAddress,
    const std::optional<std::string>& runtimeDirectory) {
    MutterBus bus(busAddress, kProbeTimeout);
    if (!bus.connected()) return std::nullopt;
    const bool screenCast = bus.ownerOf(MutterBus::screenCastName).has_value();
    const bool remoteDesktop = bus.ownerOf(MutterBus::remoteDesktopName).has_value();
    // Neither name owned means that Mutter is not there. Only one of the two owned means a Mutter
    // without a part the bridge needs, which is a reportable failure.
    if (!screenCast && !remoteDesktop) return std::nullopt;
    if (!screenCast || !remoteDesktop) return code::interfaceMissing;
    MutterBus::Error error;
    const std::optional<std::int32_t> version = bus.screenCastVersion(error);
    if (!version) return isGone(error) ? code::connectionLost : code::interfaceMissing;
    if (*version < firstRecordVirtualVersion) return code::compositorTooOld;
    if (!pipewireListens(runtimeDirectory)) return code::interfaceMissing;
    return code::available;
}

// Settles code_, which decides for the bridge's whole life whether it is usable; the later methods
// compare it with available before they work. Each early return leaves the reason there, and an
// unconnected bus leaves the initial value. The signal matches are added only after all checks
// passed.
MutterVirtualDisplayBridge::MutterVirtualDisplayBridge(Options options)
    : options_(std::move(options)), bus_(options_.busAddress, options_.callTimeout) {
    // Without a consumer no monitor could ever appear.
    if (!options_.streamFactory) {
        code_ = code::interfaceMissing;
        return;
    }
    if (!bus_.connected()) return;
    // These are unique bus names, not the well-known ones. They serve as the sender in signal
    // matches and as the identity that mutterPresent() compares against later.
    screenCastOwner_ = bus_.ownerOf(MutterBus::screenCastName);
    remoteDesktopOwner_ = bus_.ownerOf(MutterBus::remoteDesktopName);
    displayConfigOwner_ = bus_.ownerOf(MutterBus::displayConfigName);
    if (!screenCastOwner_ || !remoteDesktopOwner_ || !displayConfigOwner_) {
        code_ = code::interfaceMissing;
        return;
    }
    MutterBus::Error error;
    const std::optional<std::int32_t> version = bus_.screenCastVersion(error);
    if (!version) {
        code_ = isGone(error) ? code::connectionLost : code::interfaceMissing;
        return;
    }
    if (*version < firstRecordVirtualVersion) {
        code_ = code::compositorTooOld;
        return;
    }
    sd_bus_slot* slot = nullptr;
    // The handler only raises the flag. Reading the new state there would mean a blocking call
    // from inside signal processing, so takeDisplayChanges() does it afterwards.
    if (sd_bus_match_signal(
            bus_.bus(), &slot, displayConfigOwner_->c_str(), MutterBus::displayConfigPath,
            kDisplayConfig, "MonitorsChanged",
            [](sd_bus_message*, void* context, sd_bus_error*) {
                *static_cast<bool*>(context) = true;
                return 0;
            },
            &dirty_) >= 0)
        monitorsChanged_ = MutterSlot(slot);
    // Mutter leaving the bus ends every display at once.
    for (const char* name :
         {MutterBus::screenCastName, MutterBus::remoteDesktopName, MutterBus::displayConfigName}) {
        const std::string rule =
            std::string(
                "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop."
                "DBus',member='NameOwnerChanged',arg0='") +
            name + "'";
        if (sd_bus_add_match(
                bus_.bus(), &slot, rule.c_str(),
                [](sd_bus_message*, void* context, sd_bus_error*) {
                    auto* self = static_cast<MutterVirtualDisplayBridge*>(context);
                    // The two flags have different readers: dirty_ makes the next
                    // takeDisplayChanges() look again, and the cleared ownersConfirmed_ makes the
                    // next inputAvailable() ask for the owners again. The match fires for a new
                    // owner as well as for a lost one.
                    self->dirty_ = true;
                    self->ownersConfirmed_ = false;
                    return 0;
                },
                this) >= 0)
            ownerWatches_.emplace_back(slot);
    }
    code_ = code::available;
    // Notes the main monitor while the bridge has no display yet, so the main input area has a
    // size before the first display is created. A failed read is tolerated here, because later
    // calls note it again.
    if (auto state = readState()) noteMain(*state);
}

// The sessions are stopped while bus_ still exists, since stopping them takes bus calls. The main
// stream leaves the table before its session stops, in the same order releaseDisplay() uses.
MutterVirtualDisplayBridge::~MutterVirtualDisplayBridge() {
    std::lock_guard lock(busLock_);
    releaseAllDisplays();
    {
        std::lock_guard streams(streamsLock_);
        streams_.erase(mainDisplayID);
    }
    if (mainInput_) stop(*mainInput_);
}

// Takes up to three round trips to the bus. A name that has no owner any more yields an empty
// optional, which differs from the stored owner and so counts as gone.
bool MutterVirtualDisplayBridge::mutterPresent() {
    if (!bus_.connected()) return false;
    // Another Mutter under the same names knows nothing of our sessions.
    return bus_.ownerOf(MutterBus::screenCastName) == screenCastOwner_ &&
           bus_.ownerOf(MutterBus::remoteDesktopName) == remoteDesktopOwner_ &&
           bus_.ownerOf(MutterBus::displayConfigName) == displayConfigOwner_;
}

// The constructor's verdict in code_ is final, while a lost Mutter is found anew on each call and
// not stored. createDisplay() and beginConfiguration() call this with busLock_ already held, which
// needs the lock to be recursive.
std::int32_t MutterVirtualDisplayBridge::checkRuntime() {
    std::lock_guard lock(busLock_);
    if (code_ != code::available) return code_;
    return mutterPresent() ? code::available : code::connectionLost;
}

std::optional<MutterDisplayState> MutterVirtualDisplayBridge::readState() {
    MutterBus::Error error;
    return bus_.readDisplayState(error);
}

// Picks the logical monitor that serves as origin of the bridge's coordinates. Monitors carrying
// one of the bridge's own connectors are skipped, so a virtual display never becomes the origin
// even if Mutter made it primary. The result points into `state` and must not outlive it; it is
// null when no other monitor is left.
const MutterDisplayState::LogicalMonitor* MutterVirtualDisplayBridge::mainLogical(
    const MutterDisplayState& state) const {
    // Holds the best candidate so far, while a match with the remembered connector ends the search
    // at once. Between equals the pair compares y before x: of monitors at (0, 100) and (1920, 0),
    // the second wins because it is higher.
    const State::LogicalMonitor* main = nullptr;
    for (const State::LogicalMonitor& logical : state.logicalMonitors) {
        const bool ours = std::any_of(logical.connectors.begin(), logical.connectors.end(),
                                      [&](const std::string& name) { return ownsConnector(name); });
        if (ours || logical.connectors.empty()) continue;
        if (!mainConnector_.empty() &&
            std::find(logical.connectors.begin(), logical.connectors.end(), mainConnector_) !=
                logical.connectors.end())
            return &logical;
        // The primary one, else the top-left one.
        if (main == nullptr || (logical.primary && !main->primary) ||
            (logical.primary == main->primary &&
             std::pair(logical.y, logical.x) < std::pair(main->y, main->x)))
            main = &logical;
    }
    return main;
}

// Keeps the choice of main monitor stable: the remembered connector is given up only when Mutter
// no longer lists it, so passing the primary flag to another monitor does not move the origin.
// Size and scale are refreshed on each call, and a main monitor without a current mode keeps the
// size noted before.
void MutterVirtualDisplayBridge::noteMain(const MutterDisplayState& state) {
    if (mainConnector_.empty() || !state.monitor(mainConnector_)) {
        mainConnector_.clear();
        if (const State::LogicalMonitor* main = mainLogical(state))
            mainConnector_ = main->connectors.front();
    }
    if (const State::LogicalMonitor* main = mainLogical(state)) {
        if (const auto size = state.layoutSize(*main)) {
            mainWidth_ = size->first;
            mainHeight_ = size->second;
        }
        // A monitor's stream has its pixels; the layout has them divided by
        // the scale only in the logical mode.
        mainScale_ = state.layoutMode == State::logicalLayout ? main->scale : 1.0;
    }
}

// Ends a session in whatever state startSession() left it. Without a RemoteDesktop path there is
// nothing to tell Mutter, and a second call makes no bus call because the first one set `closed`.
// The consumer is let go in every case.
void MutterVirtualDisplayBridge::stop(Session& session) {
    // Stopping the RemoteDesktop session stops the ScreenCast session linked
    // to it; one Mutter already closed answers an error, which changes
    // nothing. Mutter refuses to stop a session that never started, which
    // would stay until the host leaves the bus: it is started first.
    auto call = [&](const char* member) {
        MutterBus::Error ignored;
        MutterMessage reply(
            bus_.call(bus_.newCall(MutterBus::remoteDesktopName, session.remoteDesktop.c_str(),
                                   kRemoteDesktopSession, member),
                      ignored));
    };
    if (!session.remoteDesktop.empty() && !session.closed) {
        if (!session.started) call("Start");
        call("Stop");
    }
    session.closed = true;
    session.consumer.reset();
}

// Takes a session from nothing to an announced PipeWire node and returns the stage at which it
// failed, or none. With `monitor` it records that existing monitor, without it Mutter is asked for
// a virtual one. After a failure the session may be half built, so the caller has to pass it to
// stop(), as createDisplay() and mainInput() do. The caller also has to hold busLock_, which the
// wait at the end lets go in between.
std::int32_t MutterVirtualDisplayBridge::startSession(Session& session,
                                                      const std::optional<std::string>& monitor) {
    MutterBus::Error error;
    {
        MutterMessage reply(
            bus_.call(bus_.newCall(MutterBus::remoteDesktopName, MutterBus::remoteDesktopPath,
                                   kRemoteDesktopInterface, "CreateSession"),
                      error));
        if (!readObjectPath(reply.message, session.remoteDesktop)) return stage::naming;
    }
    sd_bus_slot* slot = nullptr;
    // A match for Closed that cannot be added is tolerated, since a dead session also shows when
    // calls on it fail. The match for the node further down is different: without it the node
    // would never become known, so its failure ends the creation.
    if (sd_bus_match_signal(bus_.bus(), &slot, remoteDesktopOwner_->c_str(),
                            session.remoteDesktop.c_str(), kRemoteDesktopSession, "Closed",
                            &Session::onClosed, &session) >= 0)
        session.remoteDesktopClosed = MutterSlot(slot);
    std::string sessionID;
    {
        sd_bus_message* request =
            bus_.newCall(MutterBus::remoteDesktopName, session.remoteDesktop.c_str(),
                         "org.freedesktop.DBus.Properties", "Get");
        if (!request ||
            sd_bus_message_append(request, "ss", kRemoteDesktopSession, "SessionId") < 0) {
            // The request was not handed to call(), so it is released here. Null is accepted by
            // sd_bus_message_unref, which lets one branch serve both failures.
            sd_bus_message_unref(request);
            return stage::naming;
        }
        MutterMessage reply(bus_.call(request, error));
        const char* id = nullptr;
        // Properties.Get wraps its value in a variant, which has to be entered before the string
        // can be read. An empty identifier is treated like a missing one, since it could not link
        // the two sessions.
        if (!reply || sd_bus_message_verify_type(reply.message, 'v', "s") <= 0 ||
            sd_bus_message_enter_container(reply.message, 'v', "s") <= 0 ||
            sd_bus_message_read(reply.message, "s", &id) < 0 || id == nullptr || *id == '\0')
            return stage::naming;
        sessionID = id;
    }
    {
        sd_bus_message* request = bus_.newCall(MutterBus::screenCastName, MutterBus::screenCastPath,
                                               kScreenCastInterface, "CreateSession");
        // This identifier links the ScreenCast session to the RemoteDesktop one, so that one Start
        // and one Stop govern both. The variadic 1 is the number of dictionary entries; the key,
        // the variant's type and its value follow it.
        if (!request || sd_bus_message_append(request, "a{sv}", 1, "remote-desktop-session-id", "s",
                                              sessionID.c_str()) < 0) {
            sd_bus_message_unref(request);
            return stage::naming;
        }
        MutterMessage reply(bus_.call(request, error));
        if (!readObjectPath(reply.message, session.screenCast)) return stage::naming;
    }
    // `slot` is reused for each match; the earlier one already belongs to its MutterSlot.
    if (sd_bus_match_signal(bus_.bus(), &slot, screenCastOwner_->c_str(),
                            session.screenCast.c_str(), kScreenCastSession, "Closed",
                            &Session::onClosed, &session) >= 0)
        session.screenCastClosed = MutterSlot(slot);
    {
        sd_bus_message* request =
            bus_.newCall(MutterBus::screenCastName, session.screenCast.c_str(), kScreenCastSession,
                         monitor ? "RecordMonitor" : "RecordVirtual");
        // RecordMonitor takes the connector's name ahead of the options and RecordVirtual takes
        // the options alone, so the string is appended only when a monitor was given.
        if (!request || (monitor && sd_bus_message_append(request, "s", monitor->c_str()) < 0) ||
            sd_bus_message_append(request, "a{sv}", 1, "cursor-mode", "u", kCursorAsMetadata) < 0) {
            sd_bus_message_unref(request);
            return stage::room;
        }
        MutterMessage reply(bus_.call(request, error));
        if (!readObjectPath(reply.message, session.stream)) return stage::room;
    }
    // Listening before the start: the node is announced during it.
    if (sd_bus_match_signal(bus_.bus(), &slot, screenCastOwner_->c_str(), session.stream.c_str(),
                            kScreenCastStream, "PipeWireStreamAdded", &Session::onStreamAdded,
                            &session) < 0)
        return stage::room;
    session.streamAdded = MutterSlot(slot);
    {
        MutterMessage reply(
            bus_.call(bus_.newCall(MutterBus::remoteDesktopName, session.remoteDesktop.c_str(),
                                   kRemoteDesktopSession, "Start"),
                      error));
        if (!reply) return stage::naming;
        // Set only after a reply arrived. After a refused Start the flag stays false, and stop()
        // tries Start once more before Stop.
        session.started = true;
    }
    // Receivers' input for the other displays goes on while Mutter makes
    // this one.
    if (!bus_.waitUntil([&] { return session.node.has_value() || session.closed; },
                        options_.nodeTimeout, &busLock_) ||
        !session.node)
        return stage::room;
    return stage::none;
}

// Makes one virtual monitor in steps: open the sessions, attach a consumer, wait until Mutter
// lists a new connector, check its mode, correct its scale, then store the display and publish its
// stream. Each failure stops the session and returns identifier 0 with the stage reached. The
// display enters displays_ only after every check passed, so a failure has no table entry to undo.
VirtualDisplayBridge::Creation MutterVirtualDisplayBridge::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard lock(busLock_);
    if (checkRuntime() != 0 || descriptor.maxPixelsWide == 0 || descriptor.maxPixelsHigh == 0)
        return {0, stage::runtimeOrSize};
    if (descriptor.maxPixelsWide > 16384 || descriptor.maxPixelsHigh > 16384 ||
        descriptor.modeWidth == 0 || descriptor.modeHeight == 0)
        return {0, stage::mode};
    // Read before any session exists, because the new monitor is recognised by its absence from
    // this state. It also supplies the layout mode that decides between sharp and plain below.
    const std::optional<State> before = readState();
    if (!before) return {0, stage::naming};
    noteMain(*before);

    Display display;
    // Only the logical layout divides pixels by the scale. A HiDPI request with a maximum of
    // 3840x2160 and a mode of 1920x1080 gets a 3840x2160 stream at scale 2 there, which covers
    // 1920x1080 points. In the physical layout the same request gets a 1920x1080 stream at scale
    // 1, since a larger one would take up 3840x2160 in the layout.
    const bool sharp = descriptor.hiDPI && before->layoutMode == State::logicalLayout;
    display.pixelWidth =
        static_cast<std::int32_t>(sharp ? descriptor.maxPixelsWide : descriptor.modeWidth);
    display.pixelHeight =
        static_cast<std::int32_t>(sharp ? descriptor.maxPixelsHigh : descriptor.modeHeight);
    display.scale = sharp ? 2.0 : 1.0;
    display.session = std::make_unique<Session>();
    Session& session = *display.session;
    session.dirty = &dirty_;
    auto fail = [&](std::int32_t failedAt) -> Creation {
        stop(session);
        return {0, failedAt};
    };

    if (const std::int32_t failed = startSession(session, std::nullopt); failed != stage::none)
        return fail(failed);

    session.consumer = options_.streamFactory(
        {*session.node, static_cast<std::uint32_t>(display.pixelWidth),
         static_cast<std::uint32_t>(display.pixelHeight), descriptor.refreshRate});
    if (!session.consumer) return fail(stage::mode);

    // The monitor is the connector that was not there before the stream
    // negotiated.
    auto isNew = [&](const std::string& name) {
        return !before->monitor(name) && !ownsConnector(name);
    };
    std::optional<State> now;
    bool lost = false;
    const bool listed = bus_.waitUntil(
        [&] {
            // Returning true here only ends the wait early, as the monitor can no longer appear.
            // The code after the wait tells this from success by the connector, which is still
            // empty.
            if (session.closed || !session.consumer->isRunning()) return lost = true;
            now = readState();
            if (!now) return lost = true;
            for (const State::LogicalMonitor& logical : now->logicalMonitors) {
                for (const std::string& name : logical.connectors) {
                    if (!isNew(name)) continue;
                    display.connector = name;
                    return true;
                }
            }
            return false;
        },
        options_.monitorTimeout, &busLock_);
    if (!listed || display.connector.empty()) {
        // A consumer that ended while the session and Mutter both live on points at the format, so
        // the failure is reported as one of the mode. A timeout, a closed session or a lost Mutter
        // is reported at the identifier stage.
        const bool formatRefused =
            lost && !session.closed && !session.consumer->isRunning() && mutterPresent();
        return fail(formatRefused ? stage::mode : stage::identifier);
    }
    const State::Monitor* monitor = now->monitor(display.connector);
    const State::Mode* mode = monitor ? monitor->currentMode() : nullptr;
    // The size has to match exactly, because observe() later calls a display online only while its
    // mode has these pixels. A display of another size would be offline from its first moment.
    if (mode == nullptr || mode->width != display.pixelWidth || mode->height != display.pixelHeight)
        return fail(stage::mode);

    const State::LogicalMonitor* logical = now->logicalMonitorOf(display.connector);
    if (!sameScale(logical->scale, display.scale)) {
        const bool allowed =
            std::any_of(mode->supportedScales.begin(), mode->supportedScales.end(),
                        [&](double scale) { return sameScale(scale, display.scale); });
        if (!allowed) return fail(stage::refused);
        // ApplyMonitorsConfig takes the complete arrangement, so all logical monitors are sent
        // back and only the new one's scale differs.
        std::vector<State::LogicalMonitor> layout = now->logicalMonitors;
        for (State::LogicalMonitor& entry : layout) {
            if (entry.connectors == logical->connectors) entry.scale = display.scale;
        }
        if (apply(*now, layout) != 0) return fail(stage::refused);
        // This replaces the state that `monitor`, `mode` and `logical` point into, so none of them
        // may be used from here on.
        now = readState();
        const State::LogicalMonitor* scaled =
            now ? now->logicalMonitorOf(display.connector) : nullptr;
        // A successful reply is not taken as proof: the scale is read back, because the pointer
        // factor and the size in points depend on it.
        if (scaled == nullptr || !sameScale(scaled->scale, display.scale))
            return fail(stage::refused);
    }

    const std::uint32_t id = nextID_++;
    auto& stored = displays_[id];
    // Stored before observe() runs, because ownsConnector() looks through displays_. Otherwise
    // mainLogical() could take the new monitor for the main one and measure the place from the
    // display itself.
    stored = std::move(display);
    const VirtualDisplayChange placed = observe(id, stored, now);
    stored.x = placed.x;
    stored.y = placed.y;
    stored.width = static_cast<std::int32_t>(placed.width);
    stored.height = static_cast<std::int32_t>(placed.height);
    {
        std::lock_guard lock(streamsLock_);
        // Published last, so other threads find the stream only once the display is complete.
        // These tables have their own lock so that stream() and streamAddress() need not wait for
        // a bus call in progress.
        streams_[id] = stored.session->consumer;
        addresses_[id] = {stored.session->remoteDesktop, stored.session->stream};
    }
    return {id, stage::none};
}

// Compares one display with a state Mutter reported, without changing anything. The result starts
// as offline at the last accepted place and is returned like that when the state is missing, the
// session or stream ended, or the monitor is not listed with a mode. So an offline report still
// carries a usable place and size.
VirtualDisplayChange MutterVirtualDisplayBridge::observe(
    std::uint32_t displayID, const Display& display,
    const std::optional<MutterDisplayState>& state) const {
    VirtualDisplayChange change{displayID,
                                false,
                                display.x,
                                display.y,
                                static_cast<std::uint32_t>(std::max(display.width, 0)),
                                static_cast<std::uint32_t>(std::max(display.height, 0))};
    if (!state || display.session->closed || !display.session->consumer ||
        !display.session->consumer->isRunning())
        return change;
    const State::LogicalMonitor* logical = state->logicalMonitorOf(display.connector);
    const State::Monitor* monitor = state->monitor(display.connector);
    const State::Mode* mode = monitor ? monitor->currentMode() : nullptr;
    const auto size = logical ? state->layoutSize(*logical) : std::nullopt;
    if (logical == nullptr || mode == nullptr || !size) return change;
    // Places are told relative to the main monitor's top left: with the main one at (1920, 0), a
    // display at (0, 0) in the layout is told as (-1920, 0). Without a main monitor the layout's
    // own origin serves.
    std::int32_t originX = 0, originY = 0;
    if (const State::LogicalMonitor* main = mainLogical(*state)) {
        originX = main->x;
        originY = main->y;
    }
    // A listed monitor whose mode has other pixels than the stream asked for counts as offline,
    // though its new place and size are still filled in.
    change.online = mode->width == display.pixelWidth && mode->height == display.pixelHeight;
    change.x = logical->x - originX;
    change.y = logical->y - originY;
    change.width = static_cast<std::uint32_t>(size->first);
    change.height = static_cast<std::uint32_t>(size->second);
    return change;
}

// Asks Mutter anew on each call. Pending signals are handled first so that a session closed
// meanwhile already counts as closed in observe().
bool MutterVirtualDisplayBridge::isDisplayOnline(std::uint32_t displayID) {
    std::lock_guard lock(busLock_);
    auto found = displays_.find(displayID);
    if (found == displays_.end()) return false;
    bus_.processPending();
    const VirtualDisplayChange now = observe(displayID, found->second, readState());
    return now.online && now.width >= 1 && now.height >= 1;
}

// Unknown identifiers are ignored, so a second release does nothing. The stream leaves the tables
// before the session stops, which keeps other threads from fetching one that is about to end.
// Whoever already holds the shared pointer keeps the object alive beyond this call.
void MutterVirtualDisplayBridge::releaseDisplay(std::uint32_t displayID) {
    std::lock_guard lock(busLock_);
    auto found = displays_.find(displayID);
    if (found == displays_.end()) return;
    {
        std::lock_guard lock(streamsLock_);
        streams_.erase(displayID);
        addresses_.erase(displayID);
    }
    stop(*found->second.session);
    displays_.erase(found);
    reported_.erase(displayID);
}

void MutterVirtualDisplayBridge::releaseAllDisplays() {
    std::lock_guard lock(busLock_);
    // The identifiers are copied first because releaseDisplay() erases from displays_, which would
    // invalidate the iterator of a loop over the map itself.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, display] : displays_) ids.push_back(id);
    for (std::uint32_t id : ids) releaseDisplay(id);
}

// Counts all logical monitors, the computer's own and the bridge's alike. Mirrored monitors share
// one and count once; an unreadable state gives 0.
int MutterVirtualDisplayBridge::onlineDisplayCount() {
    std::lock_guard lock(busLock_);
    const std::optional<State> state = readState();
    return state ? static_cast<int>(state->logicalMonitors.size()) : 0;
}

// Also refreshes the remembered main monitor and its size, which inputAreas() and the pointer
// scale use. The size is in layout points.
VirtualDisplayBridge::MainDisplay MutterVirtualDisplayBridge::mainDisplay() {
    std::lock_guard lock(busLock_);
    const std::optional<State> state = readState();
    if (!state) return {std::nullopt, 0, 0};
    noteMain(*state);
    const State::LogicalMonitor* main = mainLogical(*state);
    const auto size = main ? state->layoutSize(*main) : std::nullopt;
    if (!size) return {std::nullopt, 0, 0};
    return {mainDisplayID, static_cast<double>(size->first), static_cast<double>(size->second)};
}

std::optional<std::string> MutterVirtualDisplayBridge::connector(std::uint32_t displayID) const {
    auto found = displays_.find(displayID);
    if (found == displays_.end()) return std::nullopt;
    return found->second.connector;
}

// Knows only the displays already stored. A connector that createDisplay() has just found is not
// among them until the display is entered in displays_.
bool MutterVirtualDisplayBridge::ownsConnector(const std::string& connector) const {
    return std::any_of(displays_.begin(), displays_.end(),
                       [&](const auto& entry) { return entry.second.connector == connector; });
}

// Takes only streamsLock_, so it does not wait for bus calls. The main monitor's stream is found
// under mainDisplayID while its input session exists.
std::shared_ptr<MutterDisplayStream> MutterVirtualDisplayBridge::stream(
    std::uint32_t displayID) const {
    std::lock_guard lock(streamsLock_);
    auto found = streams_.find(displayID);
    return found == streams_.end() ? nullptr : found->second;
}

// Only createDisplay() fills this table, so the main monitor has no address here even while its
// stream is listed.
std::optional<MutterVirtualDisplayBridge::StreamAddress> MutterVirtualDisplayBridge::streamAddress(
    std::uint32_t displayID) const {
    std::lock_guard lock(streamsLock_);
    auto found = addresses_.find(displayID);
    if (found == addresses_.end()) return std::nullopt;
    return found->second;
}

// Sends a complete arrangement built on `state`, whose serial tells Mutter which monitors the
// caller saw. Both arguments must therefore stem from the same reading. Modes are not part of
// `layout`: each connector is sent with its current mode from `state`, and a connector without one
// makes the whole request fail before anything is sent.
std::int32_t MutterVirtualDisplayBridge::apply(
    const MutterDisplayState& state,
    const std::vector<MutterDisplayState::LogicalMonitor>& layout) {
    sd_bus_message* request =
        bus_.newCall(MutterBus::displayConfigName, MutterBus::displayConfigPath, kDisplayConfig,
                     "ApplyMonitorsConfig");
    if (!request) return code::connectionLost;
    // Releases the request on an early return. Once it is complete, `owned` gives it up before
    // call() takes it, since it would otherwise be released twice.
    MutterMessage owned(request);
    bool built = sd_bus_message_append(request, "uu", state.serial, kTemporaryConfiguration) >= 0 &&
                 sd_bus_message_open_container(request, 'a', "(iiduba(ssa{sv}))") >= 0;
    for (const State::LogicalMonitor& logical : layout) {
        // Once one step failed, nothing more is appended; the half-built message is dropped below.
        if (!built) break;
        built = sd_bus_message_open_container(request, 'r', "iiduba(ssa{sv})") >= 0 &&
                sd_bus_message_append(request, "iidub", logical.x, logical.y, logical.scale,
                                      logical.transform, logical.primary ? 1 : 0) >= 0 &&
                sd_bus_message_open_container(request, 'a', "(ssa{sv})") >= 0;
        for (const std::string& name : logical.connectors) {
            const State::Monitor* monitor = state.monitor(name);
            const State::Mode* mode = monitor ? monitor->currentMode() : nullptr;
            if (mode == nullptr) {
                built = false;
                break;
            }
            built = built && sd_bus_message_append(request, "(ssa{sv})", name.c_str(),
                                                   mode->id.c_str(), 0) >= 0;
        }
        // The first close ends the array of connectors, the second the logical monitor's
        // structure. The outer array is closed after the loop and followed by an empty dictionary
        // of properties.
        built = built && sd_bus_message_close_container(request) >= 0 &&
                sd_bus_message_close_container(request) >= 0;
    }
    built = built && sd_bus_message_close_container(request) >= 0 &&
            sd_bus_message_append(request, "a{sv}", 0) >= 0;
    if (!built) return statusRefused;
    owned.message = nullptr;
    // Kept in a member so that Mutter's reason outlives this call, and cleared first so that an
    // older reason is not taken for this one's.
    arrangementError_ = {};
    MutterMessage reply(bus_.call(request, arrangementError_));
    if (reply) return 0;
    // Mutter answers AccessDenied when the serial is no longer current, meaning that the monitors
    // changed after `state` was read. That gets its own status, since a new reading may succeed
    // where a plain refusal would repeat.
    if (arrangementError_.name == "org.freedesktop.DBus.Error.AccessDenied") return statusStale;
    if (isGone(arrangementError_)) return code::connectionLost;
    return statusRefused;
}

// Opens an arrangement on a snapshot of the current monitors. completeConfiguration() sends that
// snapshot's serial, so a change of monitors in between leads to a stale status and not to an
// arrangement made for other monitors. An arrangement still open is replaced.
std::int32_t MutterVirtualDisplayBridge::beginConfiguration() {
    std::lock_guard lock(busLock_);
    if (checkRuntime() != 0) return code::connectionLost;
    std::optional<State> state = readState();
    if (!state) return code::connectionLost;
    noteMain(*state);
    configuration_ = Configuration{std::move(*state), {}};
    return 0;
}

std::int32_t MutterVirtualDisplayBridge::configureOrigin(std::uint32_t displayID, std::int32_t x,
                                                         std::int32_t y) {
    if (!configuration_) return statusUnknownDisplay;
    if (displayID != mainDisplayID && !displays_.count(displayID)) return statusUnknownDisplay;
    // Mutter's layout is a plane of 32-bit places; half of it leaves room
    // for the shift to non-negative ones.
    constexpr std::int32_t limit = std::numeric_limits<std::int32_t>::max() / 4;
    // The limit is 536870911. Two displays placed at opposite ends lie at most 1073741822 apart,
    // which still fits in 32 bits after the shift. The range is symmetric because places left of
    // or above the main display are negative.
    if (x < -limit || x > limit || y < -limit || y > limit) return statusRefused;
    // Only noted here; Mutter hears of it in completeConfiguration(). A second origin for the same
    // display replaces the first.
    configuration_->targets[displayID] = {x, y};
    return 0;
}

void MutterVirtualDisplayBridge::cancelConfiguration() {
    configuration_.reset();
}

// Turns the noted origins into one arrangement, applies it and checks that Mutter took it over.
// The displays' stored places change only after that check, so a failure leaves the bridge's
// expectations as they were.
std::int32_t MutterVirtualDisplayBridge::completeConfiguration(bool) {
    std::lock_guard lock(busLock_);
    // Mutter keeps a temporary arrangement until the monitors change; the
    // persistent method would write the person's monitors.xml.
    if (!configuration_) return statusUnknownDisplay;
    // Moved out and closed before anything can fail, so each arrangement is tried once and a retry
    // has to start with beginConfiguration(). `main` points into this local copy, which lives
    // until the end of the method.
    Configuration configuration = std::move(*configuration_);
    configuration_.reset();
    const State& state = configuration.state;
    const State::LogicalMonitor* main = mainLogical(state);
    if (main == nullptr) return statusUnknownDisplay;
    auto connectorOf = [&](std::uint32_t id) -> std::optional<std::string> {
        if (id == mainDisplayID) return main->connectors.front();
        auto found = displays_.find(id);
        if (found == displays_.end()) return std::nullopt;
        return found->second.connector;
    };

    // Layout (0, 0) is the main display's top left; every logical monitor the
    // arrangement does not name keeps its place relative to it.
    std::vector<State::LogicalMonitor> layout = state.logicalMonitors;
    // The difference of two 32-bit places can exceed 32 bits, so the sums are done in 64.
    std::vector<std::pair<std::int64_t, std::int64_t>> places;
    for (const State::LogicalMonitor& logical : layout)
        places.emplace_back(std::int64_t{logical.x} - main->x, std::int64_t{logical.y} - main->y);
    for (const auto& [id, target] : configuration.targets) {
        const std::optional<std::string> name = connectorOf(id);
        if (!name) return statusUnknownDisplay;
        bool found = false;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const auto& connectors = layout[i].connectors;
            if (std::find(connectors.begin(), connectors.end(), *name) == connectors.end())
                continue;
            // The target is already relative to the main display's top left, like the places
            // computed above, so it is stored unchanged.
            places[i] = {target.first, target.second};
            found = true;
        }
        if (!found) return statusUnknownDisplay;
    }
    // Mutter takes no arrangement whose top-left corner is not (0, 0).
    std::int64_t minX = std::numeric_limits<std::int64_t>::max(), minY = minX;
    for (const auto& [x, y] : places) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
    }
    // With the main monitor at (0, 0) and a display asked for at (-1280, 0), minX is -1280: the
    // main one is sent as 1280 and the display as 0. observe() subtracts the main monitor's place
    // again and so yields the -1280 that was asked for.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        layout[i].x = static_cast<std::int32_t>(places[i].first - minX);
        layout[i].y = static_cast<std::int32_t>(places[i].second - minY);
    }
    if (const std::int32_t status = apply(state, layout); status != 0) return status;

    const std::optional<State> after = readState();
    if (!after) return code::connectionLost;
    // Mutter may accept a request and still place monitors differently, so each place is compared
    // with the state read back.
    for (const State::LogicalMonitor& wanted : layout) {
        const State::LogicalMonitor* now = after->logicalMonitorOf(wanted.connectors.front());
        if (now == nullptr || now->x != wanted.x || now->y != wanted.y) return statusNotApplied;
    }
    // What Mutter now lists is what the bridge made: no change to report.
    bus_.processPending();
    for (auto& [id, display] : displays_) {
        const VirtualDisplayChange placed = observe(id, display, after);
        display.x = placed.x;
        display.y = placed.y;
        display.width = static_cast<std::int32_t>(placed.width);
        display.height = static_cast<std::int32_t>(placed.height);
        // The stored place is now the expected one again, so an earlier deviation no longer
        // applies.
        reported_.erase(id);
    }
    // Cleared after the pending signals were handled, because those of this very arrangement would
    // have raised it again. One that arrives later only causes another look, which finds nothing
    // different.
    dirty_ = false;
    return 0;
}

// Reports how displays differ from what was last told. reported_ has an entry only for a display
// that deviates from the place the bridge expects; without one, the expected state counts as told.
// A display moved away by the user is thus reported once, then stays silent until it moves again
// or returns.
std::vector<VirtualDisplayChange> MutterVirtualDisplayBridge::takeDisplayChanges() {
    std::lock_guard lock(busLock_);
    bus_.processPending();
    bool streamEnded = false;
    for (const auto& [id, display] : displays_) {
        const auto& consumer = display.session->consumer;
        if (!consumer || !consumer->isRunning()) streamEnded = true;
    }
    // The usual way out, without a call to Mutter. An ended stream and a lost bus are checked
    // separately, as neither has to raise dirty_.
    if (!dirty_ && !streamEnded && bus_.connected()) return {};
    dirty_ = false;
    // Without Mutter the state stays empty, and observe() then reports every display as offline at
    // its last accepted place.
    const std::optional<State> state = mutterPresent() ? readState() : std::nullopt;
    if (state) noteMain(*state);
    std::vector<VirtualDisplayChange> changes;
    for (const auto& [id, display] : displays_) {
        VirtualDisplayChange expected{id,
                                      true,
                                      display.x,
                                      display.y,
                                      static_cast<std::uint32_t>(std::max(display.width, 0)),
                                      static_cast<std::uint32_t>(std::max(display.height, 0))};
        const VirtualDisplayChange now = observe(id, display, state);
        auto told = reported_.find(id);
        const VirtualDisplayChange& last = told == reported_.end() ? expected : told->second;
        if (now == last) continue;
        changes.push_back(now);
        // Back at the expected place, the entry is dropped, though this return is itself still
        // reported. After that, silence again means the expected state.
        if (now == expected) {
            reported_.erase(id);
        } else {
            reported_[id] = now;
        }
    }
    return changes;
}

// Works from remembered values and asks the bus nothing. Areas are in layout points with the main
// monitor at (0, 0), the same coordinates observe() gives. A display that was reported offline has
// no area.
std::vector<MutterVirtualDisplayBridge::InputArea> MutterVirtualDisplayBridge::inputAreas() {
    std::lock_guard lock(busLock_);
    std::vector<InputArea> areas;
    if (mainWidth_ > 0 && mainHeight_ > 0)
        areas.push_back({mainDisplayID, 0, 0, mainWidth_, mainHeight_});
    for (const auto& [id, display] : displays_) {
        // Where Mutter last put it, once that differs from what the bridge
        // made or arranged.
        auto told = reported_.find(id);
        if (told != reported_.end()) {
            if (told->second.online)
                areas.push_back({id, static_cast<double>(told->second.x),
                                 static_cast<double>(told->second.y),
                                 static_cast<double>(told->second.width),
                                 static_cast<double>(told->second.height)});
            continue;
        }
        areas.push_back({id, static_cast<double>(display.x), static_cast<double>(display.y),
                         static_cast<double>(display.width), static_cast<double>(display.height)});
    }
    return areas;
}

bool MutterVirtualDisplayBridge::inputAvailable() {
    std::lock_guard lock(busLock_);
    if (code_ != code::available || !bus_.connected()) return false;
    // Asked before every event: the names are read again only once the bus
    // told of a change among their owners.
    bus_.processPending();
    // One confirmation lasts until a NameOwnerChanged signal clears the flag, which spares the
    // round trips of mutterPresent() for each event.
    if (!ownersConfirmed_) {
        if (!mutterPresent()) return false;
        ownersConfirmed_ = true;
    }
    // Asked again, because the bus may have broken during the calls above.
    return bus_.connected();
}

// Returns the session that records the main monitor, made on first need and kept while it works
// and the main monitor stays the same. The bridge keeps ownership, and a later call may replace
// the session, so the pointer is not to be stored. The caller holds busLock_.
MutterVirtualDisplayBridge::Session* MutterVirtualDisplayBridge::mainInput() {
    if (mainInput_ && !mainInput_->closed && mainInput_->consumer &&
        mainInput_->consumer->isRunning() && mainInputConnector_ == mainConnector_)
        return mainInput_.get();
    if (mainInput_) {
        {
            std::lock_guard lock(streamsLock_);
            streams_.erase(mainDisplayID);
        }
        stop(*mainInput_);
        mainInput_.reset();
    }
    if (code_ != code::available) return nullptr;
    const std::optional<State> state = readState();
    if (!state) return nullptr;
    noteMain(*state);
    // A connector that was refused is not tried again while it is still the main one; another main
    // monitor gets its own attempt.
    if (mainConnector_.empty() || mainInputRefused_ == mainConnector_) return nullptr;
    const State::Monitor* monitor = state->monitor(mainConnector_);
    const State::Mode* mode = monitor ? monitor->currentMode() : nullptr;
    if (mode == nullptr) return nullptr;
    auto session = std::make_unique<Session>();
    // A refusal is remembered: every motion would otherwise ask again.
    auto refuse = [&]() -> Session* {
        stop(*session);
        mainInputRefused_ = mainConnector_;
        return nullptr;
    };
    if (startSession(*session, mainConnector_) != stage::none) return refuse();
    session->consumer =
        options_.streamFactory({*session->node, static_cast<std::uint32_t>(mode->width),
                                static_cast<std::uint32_t>(mode->height), mode->refreshRate});
    if (!session->consumer) return refuse();
    // Stored only when complete, so a failed attempt leaves mainInput_ empty. The connector is
    // noted with it, since the session records that one monitor and has to be replaced when the
    // main one changes.
    mainInput_ = std::move(session);
    mainInputConnector_ = mainConnector_;
    {
        std::lock_guard lock(streamsLock_);
        streams_[mainDisplayID] = mainInput_->consumer;
    }
    return mainInput_.get();
}

// Makes the main monitor's stream available through stream() without waiting for a first input
// event to create it. An existing one is reused.
bool MutterVirtualDisplayBridge::ensureMainStream() {
    std::lock_guard lock(busLock_);
    if (code_ != code::available) return false;
    bus_.processPending();
    return mainInput() != nullptr;
}

// Buttons, scrolling and keys name no stream, so another open session can carry them. An unknown
// display or one whose session closed therefore falls back to the main monitor's session. Absolute
// motion does name a stream and does not come through here.
MutterVirtualDisplayBridge::Session* MutterVirtualDisplayBridge::inputSession(
    std::uint32_t displayID) {
    auto found = displays_.find(displayID);
    if (found != displays_.end() && !found->second.session->closed)
        return found->second.session.get();
    return mainInput();
}

// Sends one input event on a session and waits for Mutter's answer, so true means that Mutter
// accepted it. `append` adds the arguments; when it fails, the request is still owned here and has
// to be released, while call() takes it otherwise.
bool MutterVirtualDisplayBridge::notify(Session* session, const char* member,
                                        const std::function<bool(sd_bus_message*)>& append) {
    if (session == nullptr || session->closed) return false;
    sd_bus_message* request =
        bus_.newCall(MutterBus::remoteDesktopName, session->remoteDesktop.c_str(),
                     kRemoteDesktopSession, member);
    if (request == nullptr) return false;
    if (!append(request)) {
        sd_bus_message_unref(request);
        return false;
    }
    MutterBus::Error error;
    MutterMessage reply(bus_.call(request, error));
    return static_cast<bool>(reply);
}

// Takes a point in layout points from the display's own top left and sends it in the pixels of
// that display's stream. At scale 2, (100.5, 40) becomes (201, 80). Unlike buttons and keys there
// is no fallback: without a running stream for this very display the motion is refused, since its
// coordinates would mean another place elsewhere.
bool MutterVirtualDisplayBridge::notifyPointerMotion(std::uint32_t displayID, double x, double y) {
    std::lock_guard lock(busLock_);
    if (code_ != code::available || !std::isfinite(x) || !std::isfinite(y)) return false;
    // Closed sessions announce themselves here.
    bus_.processPending();
    Session* session = nullptr;
    double scale = 1;
    if (displayID == mainDisplayID) {
        session = mainInput();
        scale = mainScale_;
    } else if (auto found = displays_.find(displayID); found != displays_.end()) {
        session = found->second.session.get();
        scale = found->second.scale;
    }
    if (session == nullptr || session->closed || !session->consumer ||
        !session->consumer->isRunning())
        return false;
    return notify(session, "NotifyPointerMotionAbsolute", [&](sd_bus_message* request) {
        return sd_bus_message_append(request, "sdd", session->stream.c_str(), x * scale,
                                     y * scale) >= 0;
    });
}

// The button is sent as a signed integer, while the key code in notifyKeyboardKeycode() is
// unsigned; the signature strings have to match Mutter's methods.
bool MutterVirtualDisplayBridge::notifyPointerButton(std::uint32_t displayID,
                                                     std::int32_t evdevButton, bool pressed) {
    std::lock_guard lock(busLock_);
    if (code_ != code::available) return false;
    bus_.processPending();
    return notify(inputSession(displayID), "NotifyPointerButton", [&](sd_bus_message* request) {
        return sd_bus_message_append(request, "ib", evdevButton, pressed ? 1 : 0) >= 0;
    });
}

// Scrolls by whole wheel steps, where the sign of `steps` gives the direction. Smooth movement
// goes through notifyPointerAxis().
bool MutterVirtualDisplayBridge::notifyPointerAxisDiscrete(std::uint32_t displayID,
                                                           std::uint32_t axis, std::int32_t steps) {
    std::lock_guard lock(busLock_);
    if (code_ != code::available) return false;
    bus_.processPending();
    return notify(inputSession(displayID), "NotifyPointerAxisDiscrete",
                  [&](sd_bus_message* request) {
                      return sd_bus_message_append(request, "ui", axis, steps) >= 0;
                  });
}

bool MutterVirtualDisplayBridge::notifyPointerAxis(std::uint32_t displayID, double dx, double dy,
                                                   bool finished) {
    // NotifyPointerAxis flags: the gesture's end, and its source.
    constexpr std::uint32_t kFinish = 1u << 0;
    constexpr std::uint32_t kSourceFinger = 1u << 2;
    // The source is named in every event, so a movement underway sends 4 and the last one of a
    // gesture sends 5.
    const std::uint32_t flags = kSourceFinger | (finished ? kFinish : 0u);
    std::lock_guard lock(busLock_);
    if (code_ != code::available) return false;
    bus_.processPending();
    return notify(inputSession(displayID), "NotifyPointerAxis", [&](sd_bus_message* request) {
        return sd_bus_message_append(request, "ddu", dx, dy, flags) >= 0;
    });
}

// Press and release are separate calls, and nothing here remembers which keys are down; the caller
// has to send the matching release.
bool MutterVirtualDisplayBridge::notifyKeyboardKeycode(std::uint32_t displayID,
                                                       std::uint32_t evdevCode, bool pressed) {
    std::lock_guard lock(busLock_);
    if (code_ != code::available) return false;
    bus_.processPending();
    return notify(inputSession(displayID), "NotifyKeyboardKeycode", [&](sd_bus_message* request) {
        return sd_bus_message_append(request, "ub", evdevCode, pressed ? 1 : 0) >= 0;
    });
}

}  // namespace quorvel
