#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "hostkit/display/polled_display_topology.hpp"

namespace quorvel {

class KwinOutputDevices;
class WaylandConnection;

// KWin's outputs that are the computer's own, read from its output devices on
// a connection of its own. The host's outputs (the KWin bridge's) never
// count; the main display is the output the bridge lays out from (else the
// top-left one), under the bridge's main display identifier, and the other
// outputs get identifiers of their own by name. KWin tells every change on
// that connection, which a look once a second takes in and compares with
// the last reading reported; the handler runs only when it differs. A
// connection that broke reads as code 13, and is made again at the next
// reading. Main actor only.
class KwinDisplayTopology final : public PolledDisplayTopology {
public:
    // What the KWin bridge tells of its outputs, asked on every reading.
    struct HostOutputs {
        std::function<bool(const std::string&)> isHostOutput;
        std::function<std::string()> mainOutputName;  // empty: not known
    };

    // Starts looking at once.
    static std::shared_ptr<KwinDisplayTopology> open(
        const std::optional<std::string>& waylandDisplay, MainActor& mainActor, HostOutputs host);
    ~KwinDisplayTopology() override;

    DisplayTopologyReading read() override;

private:
    struct PassKey {};

public:
    KwinDisplayTopology(PassKey, const std::optional<std::string>& waylandDisplay,
                        MainActor& mainActor, HostOutputs host);

private:
    const std::optional<std::string> waylandDisplay_;
    std::unique_ptr<WaylandConnection> connection_;
    std::unique_ptr<KwinOutputDevices> devices_;
    HostOutputs host_;
};

}  // namespace quorvel
