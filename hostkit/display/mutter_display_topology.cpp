/*
 * Turns each GetCurrentState reply into a reading of the computer's own monitors. open() builds
 * the object and then starts the polling of the base class, which relies on the read() override
 * here. A read drops the logical monitors that carry a host connector, measures the others in
 * layout points and passes them with the main connector's name to readingOf(). The host's
 * callbacks are asked on every read, so the filter follows displays that come and go.
 */
#include "hostkit/display/mutter_display_topology.hpp"

#include <algorithm>
#include <vector>

#include "hostkit/display/mutter_bus.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"

namespace quorvel {
std::shared_ptr<MutterDisplayTopology> MutterDisplayTopology::open(
    const std::optional<std::string>& busAddress, MainActor& mainActor, HostMonitors host) {
    auto topology =
        std::make_shared<MutterDisplayTopology>(PassKey{}, busAddress, mainActor, std::move(host));
    // Called after construction, because a virtual call from the base constructor would not reach
    // this class's read().
    topology->startLooking();
    return topology;
}

MutterDisplayTopology::MutterDisplayTopology(PassKey, const std::optional<std::string>& busAddress,
                                             MainActor& mainActor, HostMonitors host)
    : PolledDisplayTopology(mainActor),
      bus_(std::make_unique<MutterBus>(busAddress)),
      host_(std::move(host)) {}

MutterDisplayTopology::~MutterDisplayTopology() = default;

DisplayTopologyReading MutterDisplayTopology::read() {
    DisplayTopologyReading reading;
    MutterBus::Error error;
    const std::optional<MutterDisplayState> state =
        bus_->connected() ? bus_->readDisplayState(error) : std::nullopt;
    if (!state) {
        reading.failureCode = virtual_display_runtime_code::connectionLost;
        return reading;
    }
    std::vector<PolledMonitorRect> own;
    for (const MutterDisplayState::LogicalMonitor& logical : state->logicalMonitors) {
        if (logical.connectors.empty()) continue;
        // One host connector is enough to drop the whole logical monitor, mirrored partners
        // included. An unset callback matches nothing.
        const bool host = std::any_of(
            logical.connectors.begin(), logical.connectors.end(), [&](const std::string& name) {
                return host_.isHostConnector && host_.isHostConnector(name);
            });
        if (host) continue;
        const auto size = state->layoutSize(logical);
        if (!size) continue;
        own.push_back({logical.connectors.front(), logical.x, logical.y, size->first, size->second,
                       logical.primary});
    }
    const std::string mainName = host_.mainConnector ? host_.mainConnector() : std::string();
    return readingOf(own, mainName, MutterVirtualDisplayBridge::mainDisplayID);
}

}  // namespace quorvel
