#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace quorvel {

// Mutter's monitors as GetCurrentState lists them at one serial.
struct MutterDisplayState {
    struct Mode {
        std::string id;
        std::int32_t width = 0;  // pixels
        std::int32_t height = 0;
        double refreshRate = 0;
        std::vector<double> supportedScales;
        bool current = false;
        bool operator==(const Mode&) const = default;
    };
    struct Monitor {
        std::string connector;
        std::string vendor, product, serial;
        std::vector<Mode> modes;
        const Mode* currentMode() const;
        bool operator==(const Monitor&) const = default;
    };
    struct LogicalMonitor {
        std::int32_t x = 0;
        std::int32_t y = 0;
        double scale = 1;
        std::uint32_t transform = 0;
        bool primary = false;
        std::vector<std::string> connectors;
        bool operator==(const LogicalMonitor&) const = default;
    };
    // Layout modes: in the logical one a monitor's size in the layout is its
    // pixels divided by its scale; in the physical one (the default) it is
    // its pixels.
    static constexpr std::uint32_t logicalLayout = 1;
    static constexpr std::uint32_t physicalLayout = 2;

    std::uint32_t serial = 0;
    std::vector<Monitor> monitors;
    std::vector<LogicalMonitor> logicalMonitors;
    std::uint32_t layoutMode = physicalLayout;

    const Monitor* monitor(const std::string& connector) const;
    const LogicalMonitor* logicalMonitorOf(const std::string& connector) const;
    // A logical monitor's size in layout points, from its first monitor's
    // current mode; nothing when that monitor has none.
    std::optional<std::pair<std::int32_t, std::int32_t>> layoutSize(
        const LogicalMonitor& logical) const;
    bool operator==(const MutterDisplayState&) const = default;
};

// One connection to the session bus that Mutter serves, used from one thread
// at a time (the bridge's and the topology's: the main actor). It knows the
// unique names that own Mutter's three services when it connected, so a
// signal of any other sender is never taken for Mutter's. Calls wait at most
// `callTimeout`; a refused call leaves its D-Bus error's name and text.
class MutterBus {
public:
    static constexpr const char* screenCastName = "org.gnome.Mutter.ScreenCast";
    static constexpr const char* remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* displayConfigName = "org.gnome.Mutter.DisplayConfig";
    static constexpr const char* screenCastPath = "/org/gnome/Mutter/ScreenCast";
    static constexpr const char* remoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
    static constexpr const char* displayConfigPath = "/org/gnome/Mutter/DisplayConfig";

    struct Error {
        std::string name;  // empty when the bus itself failed
        std::string message;
    };

    // `address` is a D-Bus address; without one the session bus of this
    // process. connected() says whether that worked.
    explicit MutterBus(const std::optional<std::string>& address,
                       std::chrono::milliseconds callTimeout = std::chrono::seconds(5));
    ~MutterBus();
    MutterBus(const MutterBus&) = delete;
    MutterBus& operator=(const MutterBus&) = delete;

    bool connected() const;
    sd_bus* bus() const { return bus_; }

    // The unique name owning a well-known one, asked now; nothing when none.
    std::optional<std::string> ownerOf(const char* name);

    // A message that takes the method's arguments; null when the bus is gone.
    sd_bus_message* newCall(const char* destination, const char* path, const char* interface,
                            const char* member);
    // Sends `call` (taking it) and waits for the reply; null with `error`
    // set when it was refused, or the peer or the bus went away.
    sd_bus_message* call(sd_bus_message* call, Error& error);

    // GetCurrentState, when the reply has the signature Mutter's has.
    std::optional<MutterDisplayState> readDisplayState(Error& error);
    // ScreenCast's Version property; nothing when it cannot be read.
    std::optional<std::int32_t> screenCastVersion(Error& error);

    // Handles what has arrived, without waiting.
    void processPending();
    // Handles what arrives until `done` holds or `timeout` passed; false
    // when it did not come to hold (or the bus broke). With `sharedBy`, the
    // lock through which its caller keeps the bus to itself, the lock is let
    // go while nothing has arrived, so other threads may use the bus
    // meanwhile; what they handle for `done` is seen within a few
    // milliseconds.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                   std::recursive_mutex* sharedBy = nullptr);

private:
    sd_bus* bus_ = nullptr;
    std::chrono::milliseconds timeout_;
};

// Owns a message, a slot.
struct MutterMessage {
    sd_bus_message* message = nullptr;
    explicit MutterMessage(sd_bus_message* m = nullptr) : message(m) {}
    ~MutterMessage();
    MutterMessage(const MutterMessage&) = delete;
    MutterMessage& operator=(const MutterMessage&) = delete;
    explicit operator bool() const { return message != nullptr; }
};

class MutterSlot {
public:
    MutterSlot() = default;
    explicit MutterSlot(sd_bus_slot* slot) : slot_(slot) {}
    ~MutterSlot();
    MutterSlot(MutterSlot&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
    MutterSlot& operator=(MutterSlot&& other) noexcept;
    MutterSlot(const MutterSlot&) = delete;
    MutterSlot& operator=(const MutterSlot&) = delete;

private:
    sd_bus_slot* slot_ = nullptr;
};

}  // namespace quorvel
