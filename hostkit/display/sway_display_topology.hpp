#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "hostkit/display/polled_display_topology.hpp"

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
class SwayDisplayTopology final : public PolledDisplayTopology {
public:
    // What the sway bridge tells of its outputs, asked on every reading.
    struct HostOutputs {
        std::function<bool(const std::string&)> isHostOutput;
        std::function<std::string()> mainOutputName;  // empty: not known
    };

    // Starts looking at once.
    static std::shared_ptr<SwayDisplayTopology> open(const std::string& swaySocket,
                                                     MainActor& mainActor, HostOutputs host);
    ~SwayDisplayTopology() override;

    DisplayTopologyReading read() override;

private:
    struct PassKey {};

public:
    SwayDisplayTopology(PassKey, const std::string& swaySocket, MainActor& mainActor,
                        HostOutputs host);

private:
    std::unique_ptr<SwayIpcClient> client_;
    HostOutputs host_;
};

}  // namespace quorvel
