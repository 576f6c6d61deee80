/*
 * Turns systemd-logind's D-Bus signals into PowerSessionEvents on a thread that owns the bus
 * connection. start() creates the wake descriptor and the thread; run() connects, looks up
 * logind's bus name, subscribes to sleep signals, then finds the session and subscribes to its
 * property changes. After that a loop alternates between sd_bus_process(), which runs the static
 * callbacks, and poll(). The callbacks check the sender and hand events to the task runner,
 * session flags only when they differ from the last known state. stop() sets a flag, wakes the
 * poll and joins.
 */
#include "hostkit/power/logind_power_session_monitor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPointer = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePointer = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPointer = std::unique_ptr<sd_bus_slot, SlotDeleter>;

class ScopedError {
public:
    ~ScopedError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    std::string text() const { return error_.message ? error_.message : "unknown error"; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// State of the bus thread. Everything here is touched by that thread only.
struct Listener {
    sd_bus* bus = nullptr;
    // The unique bus name (of the form ":1.7") that owned kLogind at the last lookup; signals
    // carry this form as their sender, not the well-known name.
    std::string logindOwner;
    std::string sessionPath;
    std::optional<bool> active;
    std::optional<bool> locked;
    std::function<void(PowerSessionEvent)> deliver;

    // Asks the bus daemon who owns kLogind now. On failure the previously stored owner stays.
    bool resolveOwner() {
        ScopedError error;
        sd_bus_message* reply = nullptr;
        int result = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetNameOwner", error.get(), &reply,
                                        "s", kLogind);
        MessagePointer owned(reply);
        const char* owner = nullptr;
        if (result < 0 || sd_bus_message_read(reply, "s", &owner) < 0 || owner == nullptr)
            return false;
        logindOwner = owner;
        return true;
    }

    // Signals from anyone but logind itself are ignored. The owner is looked up
    // again on a mismatch, in case logind restarted.
    bool fromLogind(sd_bus_message* message) {
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr) return false;
        if (logindOwner == sender) return true;
        return resolveOwner() && logindOwner == sender;
    }

    std::optional<bool> readSessionFlag(const char* property) {
        ScopedError error;
        int value = 0;
        if (sd_bus_get_property_trivial(bus, kLogind, sessionPath.c_str(), kSessionInterface,
                                        property, error.get(), 'b', &value) < 0) {
            return std::nullopt;
        }
        return value != 0;
    }

    // Delivers only on a change, so repeated signals collapse: with `active` at true, the values
    // true, false, false give a single sessionDidResignActive.
    void updateActive(bool value) {
        if (active == value) return;
        active = value;
        deliver(value ? PowerSessionEvent::sessionDidBecomeActive
                      : PowerSessionEvent::sessionDidResignActive);
    }

    // If LockedHint could not be read at start, `locked` is still empty and differs from both
    // values, so even a first false is delivered, as screensDidWake.
    void updateLocked(bool value) {
        if (locked == value) return;
        locked = value;
        deliver(value ? PowerSessionEvent::screensDidSleep : PowerSessionEvent::screensDidWake);
    }

    // Unlike the session flags, sleep has no stored state: each accepted signal gives an event.
    // Returning 0 lets sd-bus go on to other handlers of the message.
    static int onPrepareForSleep(sd_bus_message* message, void* context, sd_bus_error*) {
        auto* self = static_cast<Listener*>(context);
        if (!self->fromLogind(message)) return 0;
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        self->deliver(starting ? PowerSessionEvent::willSleep : PowerSessionEvent::didWake);
        return 0;
    }

    // The body is an interface name, an array of changed name/value pairs and an array of names
    // without values. Reads move a cursor through it, so the parts must be consumed in this order.
    // A parse failure drops the rest, but changes already delivered stand.
    static int onSessionPropertiesChanged(sd_bus_message* message, void* context, sd_bus_error*) {
        auto* self = static_cast<Listener*>(context);
        if (!self->fromLogind(message)) return 0;
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
            std::strcmp(interface, kSessionInterface) != 0) {
            return 0;
        }
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) return 0;
            bool isActive = std::strcmp(name, "Active") == 0;
            bool isLocked = std::strcmp(name, "LockedHint") == 0;
            // Either branch must consume the whole variant, by reading or skipping it, or closing
            // the entry below fails.
            if (isActive || isLocked) {
                int value = 0;
                if (sd_bus_message_enter_container(message, 'v', "b") < 0 ||
                    sd_bus_message_read(message, "b", &value) < 0 ||
                    sd_bus_message_exit_container(message) < 0) {
                    return 0;
                }
                isActive ? self->updateActive(value != 0) : self->updateLocked(value != 0);
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return 0;
            }
            if (sd_bus_message_exit_container(message) < 0) return 0;
        }
        sd_bus_message_exit_container(message);
        // Properties sent without a value: read them.
        if (sd_bus_message_enter_container(message, 'a', "s") > 0) {
            const char* name = nullptr;
            while (sd_bus_message_read(message, "s", &name) > 0 && name != nullptr) {
                if (std::strcmp(name, "Active") == 0) {
                    if (auto value = self->readSessionFlag("Active")) self->updateActive(*value);
                } else if (std::strcmp(name, "LockedHint") == 0) {
                    if (auto value = self->readSessionFlag("LockedHint"))
                        self->updateLocked(*value);
                }
            }
        }
        return 0;
    }
};

std::optional<std::string> sessionPathFor(sd_bus* bus, const std::optional<std::string>& sessionID,
                                          std::string& problem) {
    ScopedError error;
    sd_bus_message* reply = nullptr;
    int result;
    if (sessionID) {
        result = sd_bus_call_method(bus, kLogind, kManagerPath, kManagerInterface, "GetSession",
                                    error.get(), &reply, "s", sessionID->c_str());
    } else {
        result =
            sd_bus_call_method(bus, kLogind, kManagerPath, kManagerInterface, "GetSessionByPID",
                               error.get(), &reply, "u", static_cast<std::uint32_t>(::getpid()));
    }
    MessagePointer owned(reply);
    const char* path = nullptr;
    if (result < 0 || sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) {
        problem = "로그인 세션을 찾지 못해 세션 전환과 화면 잠금을 감지할 수 없습니다.";
        return std::nullopt;
    }
    return std::string(path);
}

}  // namespace

LogindPowerSessionMonitor::LogindPowerSessionMonitor(TaskRunner& deliverOn, Options options)
    : deliverOn_(deliverOn), options_(std::move(options)) {
    // An explicit ID wins over the environment; an unset or empty XDG_SESSION_ID leaves the field
    // empty, so sessionPathFor() goes by PID.
    if (!options_.sessionID) {
        if (const char* session = std::getenv("XDG_SESSION_ID"); session && *session) {
            options_.sessionID = session;
        }
    }
}

LogindPowerSessionMonitor::~LogindPowerSessionMonitor() {
    stop();
}

// Does nothing while the thread is joinable, which includes one whose run() returned early after a
// bus failure; stop() must come first to start again. The descriptor and the flag are set before
// the thread that reads them exists.
void LogindPowerSessionMonitor::start(std::function<void(PowerSessionEvent)> handler) {
    if (thread_.joinable()) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping_ = false;
    thread_ =
        std::thread([this, handler = std::move(handler)]() mutable { run(std::move(handler)); });
}

// The flag is set before the write so that the woken loop sees it, and the descriptor is closed
// only after the join because poll() uses it until then. A second call finds no joinable thread
// and returns.
void LogindPowerSessionMonitor::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

void LogindPowerSessionMonitor::run(std::function<void(PowerSessionEvent)> handler) {
    // Copies onProblem on the bus thread when a problem arises, so the callback must be set before
    // start().
    auto report = [this](std::string problem) {
        deliverOn_.post([callback = onProblem, problem = std::move(problem)] {
            if (callback) callback(problem);
        });
    };

    sd_bus* rawBus = nullptr;
    int result;
    if (options_.busAddress) {
        result = sd_bus_new(&rawBus);
        if (result >= 0) result = sd_bus_set_address(rawBus, options_.busAddress->c_str());
        if (result >= 0) result = sd_bus_set_bus_client(rawBus, 1);
        if (result >= 0) result = sd_bus_start(rawBus);
    } else {
        result = sd_bus_open_system(&rawBus);
    }
    // Owns the connection even when a step above failed, so the early return releases it.
    BusPointer bus(rawBus);
    if (result < 0) {
        report("시스템 버스에 연결하지 못해 잠자기와 세션 전환을 감지할 수 없습니다.");
        return;
    }

    Listener listener;
    listener.bus = bus.get();
    listener.deliver = [this, handler](PowerSessionEvent event) {
        deliverOn_.post([handler, event] { handler(event); });
    };
    // A failed lookup is not fatal: the owner stays empty and fromLogind() tries again at the
    // first signal.
    listener.resolveOwner();

    sd_bus_slot* rawSlot = nullptr;
    // The slots are declared after the listener their callbacks use, and so are released before it
    // and before the bus.
    SlotPointer sleepSlot;
    // Subscribed before the session is looked up, so sleep events still arrive when there is no
    // session.
    if (sd_bus_match_signal(bus.get(), &rawSlot, nullptr, kManagerPath, kManagerInterface,
                            "PrepareForSleep", Listener::onPrepareForSleep, &listener) >= 0) {
        sleepSlot.reset(rawSlot);
    }

    SlotPointer sessionSlot;
    std::string problem;
    auto path = sessionPathFor(bus.get(), options_.sessionID, problem);
    if (path) {
        // A path that does not answer is no session either.
        listener.sessionPath = *path;
        // Assigned directly, not through updateActive(), so the state at start is a baseline and
        // gives no event.
        listener.active = listener.readSessionFlag("Active");
        if (!listener.active) {
            problem = "로그인 세션을 찾지 못해 세션 전환과 화면 잠금을 감지할 수 없습니다.";
            path.reset();
        }
    }
    if (path) {
        rawSlot = nullptr;
        if (sd_bus_match_signal(bus.get(), &rawSlot, nullptr, listener.sessionPath.c_str(),
                                "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                Listener::onSessionPropertiesChanged, &listener) >= 0) {
            sessionSlot.reset(rawSlot);
        }
        // Only changes from here on are events.
        listener.locked = listener.readSessionFlag("LockedHint");
    } else {
        report(problem);
    }

    // Also posted when no session was found, after that problem's report; a failed connection
    // returns before this point.
    deliverOn_.post([callback = onListening] {
        if (callback) callback();
    });

    while (!stopping_) {
        int processed;
        // Drains until 0, since sd-bus may hold messages already read from the socket, which
        // poll() would not signal.
        while ((processed = sd_bus_process(bus.get(), nullptr)) > 0) {
        }
        if (processed < 0) {
            report("시스템 버스 연결이 끊겨 잠자기와 세션 전환을 더 이상 감지할 수 없습니다.");
            return;
        }
        // wakeFd_ is not read back, so it stays readable once stop() has written: a write that
        // lands between the loop's check and poll() still ends the wait at once.
        pollfd fds[2] = {
            {sd_bus_get_fd(bus.get()), static_cast<short>(sd_bus_get_events(bus.get())), 0},
            {wakeFd_, POLLIN, 0}};
        std::uint64_t timeoutMicroseconds = 0;
        int timeout = -1;
        // UINT64_MAX means sd-bus has no deadline; `timeout` then stays -1 and poll() waits for
        // the bus or wakeFd_ alone.
        if (sd_bus_get_timeout(bus.get(), &timeoutMicroseconds) > 0 &&
            timeoutMicroseconds != UINT64_MAX) {
            timeout = 1000;  // sd-bus wants attention later; poll again within a second
        }
        ::poll(fds, 2, timeout);
    }
}

}  // namespace quorvel
