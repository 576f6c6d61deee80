/*
 * Reads sway's outputs over IPC and reduces them to the rectangles of the computer's own monitors.
 * open() builds the topology and starts the polling of its base class, which gets its data from
 * read(). Each read() asks sway afresh, drops the entries activeRect() rejects and those the host
 * claims through its callbacks, and passes the rest to readingOf() with the main output's name. A
 * failed request gives a reading that carries only a failure code.
 */
#include "hostkit/display/sway_display_topology.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"
#include "hostkit/wayland/sway_ipc_client.hpp"

namespace quorvel {
namespace {

// An entry's rectangle in layout points; nothing for an inactive output or
// one whose fields are not what sway writes.
std::optional<PolledMonitorRect> activeRect(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto name = entry.find("name");
    const auto active = entry.find("active");
    const auto rect = entry.find("rect");
    if (name == entry.end() || !name->is_string() || active == entry.end() ||
        !active->is_boolean() || !active->get<bool>() || rect == entry.end() || !rect->is_object())
        return std::nullopt;
    PolledMonitorRect result{name->get<std::string>()};
    for (auto [key, field] :
         {std::pair{"x", &result.x}, std::pair{"y", &result.y}, std::pair{"width", &result.width},
          std::pair{"height", &result.height}}) {
        const auto value = rect->find(key);
        if (value == rect->end() || !value->is_number_integer()) return std::nullopt;
        const auto number = value->get<std::int64_t>();
        // The bound applies to all four fields and one bad field drops the entire entry. It keeps
        // sums small: x + width is at most 2,000,000, far inside 32 bits.
        if (number < -1'000'000 || number > 1'000'000) return std::nullopt;
        *field = static_cast<std::int32_t>(number);
    }
    if (result.width < 1 || result.height < 1) return std::nullopt;
    return result;
}

}  // namespace

std::shared_ptr<SwayDisplayTopology> SwayDisplayTopology::open(const std::string& swaySocket,
                                                               MainActor& mainActor,
                                                               HostOutputs host) {
    auto topology =
        std::make_shared<SwayDisplayTopology>(PassKey{}, swaySocket, mainActor, std::move(host));
    // Called on the finished object, since a virtual read() called from the base constructor would
    // not reach this class.
    topology->startLooking();
    return topology;
}

SwayDisplayTopology::SwayDisplayTopology(PassKey, const std::string& swaySocket,
                                         MainActor& mainActor, HostOutputs host)
    : PolledDisplayTopology(mainActor),
      client_(std::make_unique<SwayIpcClient>(swaySocket)),
      host_(std::move(host)) {}

// Defined here because the header only declares SwayIpcClient, and unique_ptr needs the complete
// type to delete it.
SwayDisplayTopology::~SwayDisplayTopology() = default;

DisplayTopologyReading SwayDisplayTopology::read() {
    DisplayTopologyReading reading;
    // Without a connection an empty reply takes the place of the answer, so both cases end in the
    // failure branch below.
    const SwayIpcClient::Reply reply =
        client_->connected() ? client_->request(SwayIpcClient::MessageType::getOutputs)
                             : SwayIpcClient::Reply{};
    if (!reply || !reply.json->is_array()) {
        reading.failureCode = virtual_display_runtime_code::connectionLost;
        return reading;
    }
    std::vector<PolledMonitorRect> own;
    for (const nlohmann::json& entry : *reply.json) {
        auto rect = activeRect(entry);
        if (!rect) continue;
        // Calling an empty std::function throws, so the callback is tested first; without one, no
        // output is taken for the host's.
        if (host_.isHostOutput && host_.isHostOutput(rect->name)) continue;
        own.push_back(std::move(*rect));
    }
    const std::string mainName = host_.mainOutputName ? host_.mainOutputName() : std::string();
    return readingOf(own, mainName, SwayVirtualDisplayBridge::mainDisplayID);
}

}  // namespace quorvel
