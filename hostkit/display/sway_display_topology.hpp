#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "hostkit/display/display_topology.hpp"

namespace quorvel {

class SwayIpcClient;

// sway's outputs that are the computer's own, read with get_outputs on a
// connection of its own. The host's outputs (made or parked by the sway
// bridge) never count; the main display is the output the bridge lays out
// from (else the top-left one), under the bridge's main display identifier.
// The other outputs get identifiers of their own by name, from
// `firstMonitorID`, kept while the topology lives, so they never meet the
// bridge's. sway 1.7 tells of no output change, so a look once a second
// compares the reading with the last one reported; the handler runs only
// when it differs. A lost connection or a reply that does not parse reads
// as code 13. Main actor only.
class SwayDisplayTopology final : public DisplayTopology,
                                  public std::enable_shared_from_this<SwayDisplayTopology> {
public:
    static constexpr std::chrono::seconds kLookInterval{1};
    static constexpr std::uint32_t firstMonitorID = 0x4000'0000;

    // What the sway bridge tells of its outputs, asked on every reading.
    struct HostOutputs {
        std::function<bool(const std::string&)> isHostOutput;
        std::function<std::string()> mainOutputName;  // empty: not known
    };

    // Starts looking at once.
    static std::shared_ptr<SwayDisplayTopology> open(const std::string& swaySocket,
                                                     MainActor& mainActor, HostOutputs host);
    ~SwayDisplayTopology() override;
    SwayDisplayTopology(const SwayDisplayTopology&) = delete;
    SwayDisplayTopology& operator=(const SwayDisplayTopology&) = delete;

    DisplayTopologyReading read() override;
    void setChangeHandler(std::function<void()> handler) override;

private:
    struct PassKey {};

public:
    SwayDisplayTopology(PassKey, const std::string& swaySocket, MainActor& mainActor,
                        HostOutputs host);

private:
    void scheduleLook();
    void look();
    std::uint32_t monitorID(const std::string& name);

    MainActor& mainActor_;
    std::unique_ptr<SwayIpcClient> client_;
    HostOutputs host_;
    TaskHandle next_;
    std::function<void()> handler_;
    std::optional<DisplayTopologyReading> reported_;
    std::map<std::string, std::uint32_t> ids_;
    std::uint32_t nextID_ = firstMonitorID;
};

}  // namespace quorvel
