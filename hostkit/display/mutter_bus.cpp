/*
 * Talks to Mutter over one sd-bus connection: it makes blocking calls, parses the answer of
 * GetCurrentState into plain structures, and dispatches incoming messages while waiting for a
 * condition. The parsers share one message whose read position moves forward, so they must run in
 * the order of the signature and consume exactly their part; one failure discards the whole state.
 * If the connection can't be opened, the object still exists: newCall then gives null, and call
 * turns that null into an error, so callers can chain the two without a check between.
 */
#include "hostkit/display/mutter_bus.hpp"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvel {
namespace {

// In order: the serial, the monitors with their modes, the logical monitors, and the properties.
// The container strings in the readers below are pieces of this one and have to change with it.
constexpr const char* kStateSignature = "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}";

// The same clock as sd-bus's own timeouts, so waitUntil can compare the two, and setting the wall
// clock does not move a deadline.
std::uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Each reader leaves the message just past what it read, or fails.
bool readString(sd_bus_message* m, std::string& out) {
    const char* text = nullptr;
    if (sd_bus_message_read(m, "s", &text) < 0 || text == nullptr) return false;
    // sd-bus hands out a pointer into the message; the copy lets the text outlive it.
    out = text;
    return true;
}

// Fills the fields in wire order, which the callers lay out as connector, vendor, product, serial.
bool readMonitorSpec(sd_bus_message* m, std::string* fields[4]) {
    if (sd_bus_message_enter_container(m, 'r', "ssss") <= 0) return false;
    for (int i = 0; i < 4; ++i) {
        if (!readString(m, *fields[i])) return false;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

// Reads the boolean `key` of an a{sv} where present; skips the rest.
bool readProperties(sd_bus_message* m,
                    const std::function<bool(const char* key, sd_bus_message* m)>& take) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
    int entered;
    // Entering gives 0 at the end of the array and a negative value on an error; the two are told
    // apart after the loop.
    while ((entered = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr) return false;
        // `take` returns true only after consuming the value. When it returns false the variant
        // must still be unread, because the skip expects to find it there.
        if (!take(key, m)) {
            if (sd_bus_message_skip(m, "v") < 0) return false;
        }
        if (sd_bus_message_exit_container(m) < 0) return false;
    }
    if (entered < 0) return false;
    return sd_bus_message_exit_container(m) >= 0;
}

// A variant holding exactly `type`; anything else is left for skipping.
template <class T>
bool readVariant(sd_bus_message* m, char type, T& out) {
    const char contents[2] = {type, '\0'};
    if (sd_bus_message_verify_type(m, 'v', contents) <= 0) return false;
    if (sd_bus_message_enter_container(m, 'v', contents) <= 0) return false;
    // T has to be the type sd-bus writes for `type`, and the compiler does not check it: an int
    // for 'b', as sd-bus stores booleans in an int, and 32-bit integers for 'u' and 'i'.
    if (sd_bus_message_read_basic(m, type, &out) < 0) return false;
    return sd_bus_message_exit_container(m) >= 0;
}

bool readMode(sd_bus_message* m, MutterDisplayState::Mode& mode) {
    if (sd_bus_message_enter_container(m, 'r', "siiddada{sv}") <= 0) return false;
    // Read only to move past it; the value is not kept.
    double preferredScale = 0;
    if (!readString(m, mode.id) || sd_bus_message_read(m, "iidd", &mode.width, &mode.height,
                                                       &mode.refreshRate, &preferredScale) < 0)
        return false;
    const void* scales = nullptr;
    size_t size = 0;
    // The size is in bytes and the pointer leads into the message: 24 bytes are three scales,
    // which are copied out before the message goes.
    if (sd_bus_message_read_array(m, 'd', &scales, &size) < 0) return false;
    const auto* values = static_cast<const double*>(scales);
    mode.supportedScales.assign(values, values + size / sizeof(double));
    if (!readProperties(m, [&](const char* key, sd_bus_message* message) {
            // Any other key, or a value that is not a boolean, is left to be skipped, and the mode
            // keeps the flag it started with.
            if (std::strcmp(key, "is-current") != 0) return false;
            int value = 0;
            if (!readVariant(message, 'b', value)) return false;
            mode.current = value != 0;
            return true;
        }))
        return false;
    return sd_bus_message_exit_container(m) >= 0;
}

bool readMonitors(sd_bus_message* m, std::vector<MutterDisplayState::Monitor>& monitors) {
    if (sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})") <= 0) return false;
    int entered;
    while ((entered = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
        MutterDisplayState::Monitor monitor;
        std::string* fields[4] = {&monitor.connector, &monitor.vendor, &monitor.product,
                                  &monitor.serial};
        if (!readMonitorSpec(m, fields)) return false;
        if (sd_bus_message_enter_container(m, 'a', "(siiddada{sv})") <= 0) return false;
        int inMode;
        // Only peeks at the next type, because readMode enters the struct itself; the outer loop
        // enters its struct as part of the condition.
        while ((inMode = sd_bus_message_verify_type(m, 'r', "siiddada{sv}")) > 0) {
            MutterDisplayState::Mode mode;
            if (!readMode(m, mode)) return false;
            monitor.modes.push_back(std::move(mode));
        }
        if (inMode < 0 || sd_bus_message_exit_container(m) < 0) return false;
        // Unused, yet it must be passed over: sd-bus refuses to leave a container that still has
        // unread contents.
        if (sd_bus_message_skip(m, "a{sv}") < 0) return false;
        if (sd_bus_message_exit_container(m) < 0) return false;
        monitors.push_back(std::move(monitor));
    }
    if (entered < 0) return false;
    return sd_bus_message_exit_container(m) >= 0;
}

bool readLogicalMonitors(sd_bus_message* m,
                         std::vector<MutterDisplayState::LogicalMonitor>& logicalMonitors) {
    if (sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})") <= 0) return false;
    int entered;
    while ((entered = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
        MutterDisplayState::LogicalMonitor logical;
        // An int and not a bool, since sd_bus_message_read writes a whole int for 'b'.
        int primary = 0;
        if (sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale,
                                &logical.transform, &primary) < 0)
            return false;
        logical.primary = primary != 0;
        if (sd_bus_message_enter_container(m, 'a', "(ssss)") <= 0) return false;
        while (sd_bus_message_verify_type(m, 'r', "ssss") > 0) {
            // The full specification has to be read, but the connector alone is kept; it is the
            // key that links a logical monitor to its entry among the monitors.
            std::string connector, vendor, product, serial;
            std::string* fields[4] = {&connector, &vendor, &product, &serial};
            if (!readMonitorSpec(m, fields)) return false;
            logical.connectors.push_back(std::move(connector));
        }
        if (sd_bus_message_exit_container(m) < 0) return false;
        if (sd_bus_message_skip(m, "a{sv}") < 0) return false;
        if (sd_bus_message_exit_container(m) < 0) return false;
        logicalMonitors.push_back(std::move(logical));
    }
    if (entered < 0) return false;
    return sd_bus_message_exit_container(m) >= 0;
}

// `result` is a negative errno; its text stands in when the D-Bus error carries no message.
void fill(MutterBus::Error& error, const sd_bus_error& failure, int result) {
    error.name = failure.name != nullptr ? failure.name : "";
    error.message = failure.message != nullptr ? failure.message : std::strerror(-result);
}

}  // namespace

// Null when no mode is marked current. The pointer leads into this monitor's list and ends with
// it, as do those of the two lookups below with the state's lists.
const MutterDisplayState::Mode* MutterDisplayState::Monitor::currentMode() const {
    for (const Mode& mode : modes) {
        if (mode.current) return &mode;
    }
    return nullptr;
}

const MutterDisplayState::Monitor* MutterDisplayState::monitor(const std::string& connector) const {
    for (const Monitor& entry : monitors) {
        if (entry.connector == connector) return &entry;
    }
    return nullptr;
}

const MutterDisplayState::LogicalMonitor* MutterDisplayState::logicalMonitorOf(
    const std::string& connector) const {
    for (const LogicalMonitor& logical : logicalMonitors) {
        if (std::find(logical.connectors.begin(), logical.connectors.end(), connector) !=
            logical.connectors.end())
            return &logical;
    }
    return nullptr;
}

// The size a logical monitor takes in the layout, taken from the current mode of its first
// connector. Nothing comes back when there is no connector, when the connector is unknown, or when
// it has no current mode with a positive size.
std::optional<std::pair<std::int32_t, std::int32_t>> MutterDisplayState::layoutSize(
    const LogicalMonitor& logical) const {
    if (logical.connectors.empty()) return std::nullopt;
    const Monitor* first = monitor(logical.connectors.front());
    const Mode* mode = first ? first->currentMode() : nullptr;
    if (mode == nullptr || mode->width < 1 || mode->height < 1) return std::nullopt;
    // Outside the logical layout mode positions count in pixels, so the scale plays no part and
    // isn't checked.
    if (layoutMode != logicalLayout) return std::pair(mode->width, mode->height);
    // A scale Mutter itself would refuse (0, negative, not finite) is never
    // divided by.
    if (!(logical.scale >= 0.25 && logical.scale <= 8)) return std::nullopt;
    // Rounded to the nearest unit: 3840×2160 at scale 1.5 gives 2560×1440, and 2560×1440 at 1.75
    // gives 1463×823.
    return std::pair(static_cast<std::int32_t>(std::lround(mode->width / logical.scale)),
                     static_cast<std::int32_t>(std::lround(mode->height / logical.scale)));
}

// Opens the given address, or the user's bus without one. On failure it returns before storing the
// bus, which connected() then reports; nothing is thrown for it.
MutterBus::MutterBus(const std::optional<std::string>& address, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
    sd_bus* bus = nullptr;
    int result;
    if (address) {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address->c_str());
        // Makes sd-bus register with the bus daemon as a client, which a connection set up by
        // address doesn't do by itself; it must come before the start.
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_start(bus);
    } else {
        result = sd_bus_open_user(&bus);
    }
    if (result < 0) {
        // Not null when a step after sd_bus_new failed; the half-made bus is released here, as the
        // destructor won't know of it.
        if (bus) sd_bus_flush_close_unref(bus);
        return;
    }
    // sd-bus counts in microseconds: 5000 ms become 5,000,000. This default covers each call made
    // with a timeout of 0, as in call().
    sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(timeout.count()) * 1000u);
    bus_ = bus;
}

MutterBus::~MutterBus() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

// A negative answer from sd-bus is an error and counts as not connected.
bool MutterBus::connected() const {
    return bus_ != nullptr && sd_bus_is_open(bus_) > 0;
}

// The unique name that owns `name` now. Nothing comes back both when nobody owns it and when the
// call fails, and the error is not passed on.
std::optional<std::string> MutterBus::ownerOf(const char* name) {
    sd_bus_message* request = newCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetNameOwner");
    if (!request || sd_bus_message_append(request, "s", name) < 0) {
        // The request has not been handed to call() yet, so it is still this function's to
        // release; unref accepts null.
        sd_bus_message_unref(request);
        return std::nullopt;
    }
    Error error;
    MutterMessage reply(call(request, error));
    const char* owner = nullptr;
    if (!reply || sd_bus_message_read(reply.message, "s", &owner) < 0 || owner == nullptr)
        return std::nullopt;
    return std::string(owner);
}

// The caller owns the message it gets, until it passes it to call().
sd_bus_message* MutterBus::newCall(const char* destination, const char* path, const char* interface,
                                   const char* member) {
    if (!connected()) return nullptr;
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus_, &message, destination, path, interface, member) < 0)
        return nullptr;
    return message;
}

sd_bus_message* MutterBus::call(sd_bus_message* request, Error& error) {
    // Takes over the request on every path, the failing ones included, so callers must not release
    // it afterwards. The reply belongs to the caller.
    MutterMessage owned(request);
    if (!request || !connected()) {
        // An empty name marks an error made here; one that the bus answered carries its D-Bus
        // name.
        error = {"", "the session bus is gone"};
        return nullptr;
    }
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call(bus_, request, 0, &failure, &reply);
    if (result < 0) {
        fill(error, failure, result);
        sd_bus_error_free(&failure);
        sd_bus_message_unref(reply);
        return nullptr;
    }
    sd_bus_error_free(&failure);
    return reply;
}

std::optional<MutterDisplayState> MutterBus::readDisplayState(Error& error) {
    MutterMessage reply(call(newCall(displayConfigName, displayConfigPath,
                                     "org.gnome.Mutter.DisplayConfig", "GetCurrentState"),
                             error));
    if (!reply) return std::nullopt;
    sd_bus_message* m = reply.message;
    // Checked before anything is read, so a Mutter that answers in another form gets a clear error
    // and is not parsed halfway.
    if (sd_bus_message_has_signature(m, kStateSignature) <= 0) {
        error = {"", "GetCurrentState answered with another signature"};
        return std::nullopt;
    }
    MutterDisplayState state;
    // The && chain is also the reading order: each part starts where the one before stopped, and
    // the first failure stops the rest.
    bool read = sd_bus_message_read(m, "u", &state.serial) >= 0 &&
                readMonitors(m, state.monitors) && readLogicalMonitors(m, state.logicalMonitors);
    read = read && readProperties(m, [&](const char* key, sd_bus_message* message) {
               // Where the property is missing or not a 'u', the state keeps its initial layout
               // mode.
               if (std::strcmp(key, "layout-mode") != 0) return false;
               std::uint32_t mode = 0;
               if (!readVariant(message, 'u', mode)) return false;
               state.layoutMode = mode;
               return true;
           });
    if (!read) {
        error = {"", "GetCurrentState answered what does not parse"};
        return std::nullopt;
    }
    return state;
}

std::optional<std::int32_t> MutterBus::screenCastVersion(Error& error) {
    sd_bus_message* request =
        newCall(screenCastName, screenCastPath, "org.freedesktop.DBus.Properties", "Get");
    if (!request ||
        sd_bus_message_append(request, "ss", "org.gnome.Mutter.ScreenCast", "Version") < 0) {
        sd_bus_message_unref(request);
        error = {"", "the session bus is gone"};
        return std::nullopt;
    }
    MutterMessage reply(call(request, error));
    if (!reply) return std::nullopt;
    std::int32_t version = 0;
    // Properties.Get wraps its answer in a variant, even for a plain integer.
    if (!readVariant(reply.message, 'i', version)) {
        error = {"", "ScreenCast's Version is no integer"};
        return std::nullopt;
    }
    return version;
}

void MutterBus::processPending() {
    if (!connected()) return;
    // One call handles at most one step, so it repeats until nothing is left or an error comes.
    // Callbacks registered on this bus run from here, on the calling thread.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
}

// Dispatches messages until `done` holds, and returns false on the deadline or a broken
// connection. With `sharedBy`, the caller must hold that mutex exactly once: it is recursive, and
// the single unlock below would not free a second level for other threads.
bool MutterBus::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                          std::recursive_mutex* sharedBy) {
    // Another thread that takes the lock may read what `done` waits for off
    // the socket itself: a shared wait looks again this often.
    constexpr std::uint64_t kSharedLookMicroseconds = 5000;
    const std::uint64_t deadline =
        monotonicMicroseconds() + static_cast<std::uint64_t>(timeout.count()) * 1000u;
    while (true) {
        processPending();
        // Tested before the connection and the deadline, so a condition met by the last messages
        // still counts, and a timeout of 0 gets one look.
        if (done()) return true;
        if (!connected()) return false;
        const std::uint64_t now = monotonicMicroseconds();
        if (now >= deadline) return false;
        if (sharedBy == nullptr) {
            // Running out of time is not an error here; the next round tests `done` once more
            // before it gives up.
            if (sd_bus_wait(bus_, deadline - now) < 0) return false;
            continue;
        }
        // The bus's own wants, read under the lock; the wait itself without.
        const int fd = sd_bus_get_fd(bus_);
        // Read on every round, since what the bus waits for changes as messages are sent and
        // received.
        const int events = sd_bus_get_events(bus_);
        std::uint64_t busTimeout = UINT64_MAX;
        if (fd < 0 || events < 0 || sd_bus_get_timeout(bus_, &busTimeout) < 0) return false;
        std::uint64_t waitMicroseconds = std::min(deadline - now, kSharedLookMicroseconds);
        // The bus's timeout is an absolute CLOCK_MONOTONIC time.
        if (busTimeout != UINT64_MAX)
            waitMicroseconds = std::min(waitMicroseconds, busTimeout > now ? busTimeout - now : 0);
        pollfd watched{fd, static_cast<short>(events), 0};
        sharedBy->unlock();
        // poll counts in milliseconds, so the wait is rounded up: 5000 µs give 5 ms and 1 µs gives
        // 1 ms. Rounding down would turn short waits into 0 and spin.
        const int polled = ::poll(&watched, 1, static_cast<int>((waitMicroseconds + 999) / 1000));
        sharedBy->lock();
        if (polled < 0 && errno != EINTR) return false;
    }
}

MutterMessage::~MutterMessage() {
    sd_bus_message_unref(message);
}

MutterSlot::~MutterSlot() {
    sd_bus_slot_unref(slot_);
}

// Releases the slot held so far and takes the other's, which is cleared so that its destructor
// does not release it again. Without the self check, assigning a slot to itself would drop it.
MutterSlot& MutterSlot::operator=(MutterSlot&& other) noexcept {
    if (this != &other) {
        sd_bus_slot_unref(slot_);
        slot_ = other.slot_;
        other.slot_ = nullptr;
    }
    return *this;
}

}  // namespace quorvel
