#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "hostkit/display/polled_display_topology.hpp"

namespace quorvel {

class MutterBus;

// Mutter's monitors that are the computer's own, read with GetCurrentState
// on a bus connection of its own. The host's virtual monitors (the Mutter
// bridge's connectors) never count; the main display is the monitor the
// bridge lays out from (else the primary one), under the bridge's main
// display identifier. Each other logical monitor (mirrored monitors share
// one) gets an identifier of its own by its first connector, from
// `firstMonitorID`, kept while the topology lives. A look once a second
// compares the reading with the last one reported; the handler runs only
// when it differs. A bus or a Mutter that is gone, or a reply that does not
// parse, reads as code 13. Main actor only.
class MutterDisplayTopology final : public PolledDisplayTopology {
public:
    // What the Mutter bridge tells of its monitors, asked on every reading.
    struct HostMonitors {
        std::function<bool(const std::string&)> isHostConnector;
        std::function<std::string()> mainConnector;  // empty: not known
    };

    // Starts looking at once.
    static std::shared_ptr<MutterDisplayTopology> open(const std::optional<std::string>& busAddress,
                                                       MainActor& mainActor, HostMonitors host);
    ~MutterDisplayTopology() override;

    DisplayTopologyReading read() override;

private:
    struct PassKey {};

public:
    MutterDisplayTopology(PassKey, const std::optional<std::string>& busAddress,
                          MainActor& mainActor, HostMonitors host);

private:
    std::unique_ptr<MutterBus> bus_;
    HostMonitors host_;
};

}  // namespace quorvel
