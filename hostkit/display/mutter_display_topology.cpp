#include "hostkit/display/mutter_display_topology.hpp"

#include <algorithm>
#include <vector>

#include "hostkit/display/mutter_bus.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"

namespace quorvel {
namespace {

struct Rect {
    std::string name;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

}  // namespace

std::shared_ptr<MutterDisplayTopology> MutterDisplayTopology::open(
    const std::optional<std::string>& busAddress, MainActor& mainActor, HostMonitors host) {
    auto topology =
        std::make_shared<MutterDisplayTopology>(PassKey{}, busAddress, mainActor, std::move(host));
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
    std::vector<Rect> own;
    for (const MutterDisplayState::LogicalMonitor& logical : state->logicalMonitors) {
        if (logical.connectors.empty()) continue;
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
    if (own.empty()) return reading;
    const std::string mainName = host_.mainConnector ? host_.mainConnector() : std::string();
    auto main = std::find_if(own.begin(), own.end(),
                             [&](const Rect& rect) { return rect.name == mainName; });
    if (main == own.end()) {
        main = std::min_element(own.begin(), own.end(), [](const Rect& a, const Rect& b) {
            if (a.primary != b.primary) return a.primary;
            return std::pair(a.y, a.x) < std::pair(b.y, b.x);
        });
    }
    reading.mainDisplayID = MutterVirtualDisplayBridge::mainDisplayID;
    reading.mainDisplayName = main->name;
    reading.mainWidth = main->width;
    reading.mainHeight = main->height;
    for (const Rect& rect : own) {
        if (rect.name == main->name) continue;
        reading.others.push_back({monitorID(rect.name), rect.x - main->x, rect.y - main->y,
                                  rect.width, rect.height, false});
    }
    std::sort(reading.others.begin(), reading.others.end(),
              [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
    for (std::size_t i = 0; i < reading.others.size(); ++i) {
        auto& monitor = reading.others[i];
        auto same = [&](const DisplayTopologyMonitor& other) {
            return other.x == monitor.x && other.y == monitor.y && other.width == monitor.width &&
                   other.height == monitor.height;
        };
        monitor.mirrors =
            (monitor.x == 0 && monitor.y == 0 && monitor.width == reading.mainWidth &&
             monitor.height == reading.mainHeight) ||
            std::any_of(reading.others.begin(),
                        reading.others.begin() + static_cast<std::ptrdiff_t>(i), same);
    }
    return reading;
}

}  // namespace quorvel
