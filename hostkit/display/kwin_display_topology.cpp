/*
 * Reads KWin's output devices into a display topology reading. open() builds the object and starts
 * the base class's looking, and read() does the work: it makes the connection when there is none
 * or it is lost, refreshes the device list, drops outputs that are off, empty or the host's, and
 * passes the rest to readingOf() with the main output's name.
 */
#include "hostkit/display/kwin_display_topology.hpp"

#include <chrono>
#include <vector>

#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"
#include "hostkit/wayland/kwin_output_devices.hpp"
#include "hostkit/wayland/wayland_connection.hpp"

namespace quorvel {
namespace {
// Generous: a loaded machine's KWin is slow to answer.
constexpr std::chrono::milliseconds kTimeout{5000};
}  // namespace

std::shared_ptr<KwinDisplayTopology> KwinDisplayTopology::open(
    const std::optional<std::string>& waylandDisplay, MainActor& mainActor, HostOutputs host) {
    auto topology = std::make_shared<KwinDisplayTopology>(PassKey{}, waylandDisplay, mainActor,
                                                          std::move(host));
    // Called only once make_shared has returned, so the object is complete and already owned when
    // looking begins.
    topology->startLooking();
    return topology;
}

KwinDisplayTopology::KwinDisplayTopology(PassKey, const std::optional<std::string>& waylandDisplay,
                                         MainActor& mainActor, HostOutputs host)
    : PolledDisplayTopology(mainActor), waylandDisplay_(waylandDisplay), host_(std::move(host)) {}

KwinDisplayTopology::~KwinDisplayTopology() {
    devices_.reset();
}

DisplayTopologyReading KwinDisplayTopology::read() {
    DisplayTopologyReading reading;
    // A connection that never came, or broke, is made again at the next look.
    if (!connection_ || connection_->lost()) {
        // The device list was built on the old connection, so it goes before the assignment below
        // destroys that connection. If opening fails, it stays null and the reading carries
        // connectionLost.
        devices_.reset();
        connection_ = WaylandConnection::open(waylandDisplay_, kTimeout);
        if (connection_) devices_ = std::make_unique<KwinOutputDevices>(*connection_);
    }
    if (!devices_ || !devices_->refresh(kTimeout)) {
        reading.failureCode = virtual_display_runtime_code::connectionLost;
        return reading;
    }
    std::vector<PolledMonitorRect> own;
    for (const auto& device : devices_->devices()) {
        if (!device.enabled || device.width() < 1 || device.height() < 1) continue;
        // With no isHostOutput callback set, no output is taken for the host's.
        if (host_.isHostOutput && host_.isHostOutput(device.name)) continue;
        own.push_back({device.name, device.x, device.y, device.width(), device.height(), false});
    }
    const std::string mainName = host_.mainOutputName ? host_.mainOutputName() : std::string();
    return readingOf(own, mainName, KwinVirtualDisplayBridge::mainDisplayID);
}

}  // namespace quorvel
