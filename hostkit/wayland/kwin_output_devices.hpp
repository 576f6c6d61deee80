#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct kde_output_device_v2;
struct kde_output_device_mode_v2;

namespace quorvel {

class WaylandConnection;

// KWin's outputs as its output devices (kde_output_device_v2, version 2,
// which names them) tell them on one connection: where each lies in KWin's
// layout, its current mode and scale. KWin announces one global per output;
// refresh() binds those announced since the last call and forgets those
// withdrawn. Events arrive whenever the connection is dispatched; a device
// counts once its first `done` came. The connection's thread only.
class KwinOutputDevices {
public:
    struct Device {
        std::uint32_t global = 0;
        kde_output_device_v2* proxy = nullptr;
        std::string name;
        std::int32_t x = 0, y = 0;  // KWin's layout, in points
        std::int32_t pixelWidth = 0, pixelHeight = 0;
        double scale = 1;
        std::int32_t transform = 0;
        bool enabled = false;
        bool done = false;
        // The size the output takes in the layout: its pixels divided by the
        // scale, turned when the transform turns it a quarter.
        std::int32_t width() const;
        std::int32_t height() const;
    };

    explicit KwinOutputDevices(WaylandConnection& connection);
    ~KwinOutputDevices();
    KwinOutputDevices(const KwinOutputDevices&) = delete;
    KwinOutputDevices& operator=(const KwinOutputDevices&) = delete;

    // Binds the devices announced since, forgets withdrawn ones, and waits
    // for the first state of new ones; false when the connection broke.
    bool refresh(std::chrono::milliseconds timeout);
    // The devices whose state is complete, in the order KWin announced them.
    std::vector<Device> devices() const;
    std::optional<Device> device(const std::string& name) const;
    // Grows with every complete state KWin sent, so a reader can tell a
    // change from its own last look.
    std::uint64_t generation() const { return generation_; }

private:
    struct Mode {
        std::int32_t width = 0, height = 0;
    };
    struct Entry {
        Device device;
        KwinOutputDevices* owner = nullptr;
        kde_output_device_mode_v2* current = nullptr;
        std::map<kde_output_device_mode_v2*, Mode> modes;
    };
    static void release(Entry& entry);

    WaylandConnection& connection_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::uint64_t generation_ = 0;

    friend struct KwinOutputDeviceEvents;
};

}  // namespace quorvel
