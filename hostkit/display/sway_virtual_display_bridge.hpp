#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/display/virtual_display_bridge.hpp"

namespace quorvel {

class SwayIpcClient;

// Virtual displays of sway: each one is a headless output made by
// `create_output` and configured with every field of an `output` command
// (sway merges a command into what it stored for that name before). sway 1.7
// can neither remove nor disable an output, so a released display is parked
// (1 × 1 pixels, far right of the others) and a parked output is the first
// taken for the next display. sway also answers success to a configuration it
// failed to commit: only what get_outputs reads back counts. The names of the
// bridge's outputs are kept in a file of the runtime directory, so a start
// after a crash parks and reuses them; outputs it did not make, HEADLESS-*
// included, are never touched. Display identifiers are the bridge's own: 1 is
// the main display, its outputs count from 2 and are never reused, as a
// parked output returns under a new one. sway 1.7 tells of no output change,
// so every takeDisplayChanges asks. Main actor only; the bridge owns its
// connection.
class SwayVirtualDisplayBridge final : public VirtualDisplayBridge {
public:
    static constexpr std::uint32_t mainDisplayID = 1;
    static constexpr const char* stateFileName = "sway-outputs.json";
    // Parked outputs stand here, one pixel apart, out of the pointer's reach
    // and inside what XWayland's 16-bit screen can hold.
    static constexpr std::int32_t parkingX = 30000;

    // The runtime code of the sway answering on `swaySocket` with its globals
    // on `waylandDisplay`: nothing when no sway answers there, 11 before 1.7,
    // 10 without screencopy or the virtual pointer, 13 when it stops
    // answering in between.
    static std::optional<std::int32_t> probe(const std::optional<std::string>& swaySocket,
                                             const std::optional<std::string>& waylandDisplay);

    // `stateDirectory` holds the file of the bridge's own names; without one
    // nothing survives the process.
    SwayVirtualDisplayBridge(const std::string& swaySocket,
                             std::optional<std::filesystem::path> stateDirectory);
    ~SwayVirtualDisplayBridge() override;
    SwayVirtualDisplayBridge(const SwayVirtualDisplayBridge&) = delete;
    SwayVirtualDisplayBridge& operator=(const SwayVirtualDisplayBridge&) = delete;

    std::int32_t checkRuntime() override;
    Creation createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    bool isDisplayOnline(std::uint32_t displayID) override;
    void releaseDisplay(std::uint32_t displayID) override;
    void releaseAllDisplays() override;
    bool hasDisplays() const override { return !displays_.empty(); }
    int onlineDisplayCount() override;
    MainDisplay mainDisplay() override;

    std::int32_t beginConfiguration() override;
    std::int32_t configureOrigin(std::uint32_t displayID, std::int32_t x, std::int32_t y) override;
    std::int32_t completeConfiguration(bool permanently) override;
    void cancelConfiguration() override;

    bool reportsDisplayChanges() const override { return true; }
    std::vector<VirtualDisplayChange> takeDisplayChanges() override;

    // The output a display of the bridge is shown on.
    std::optional<std::string> outputName(std::uint32_t displayID) const;

    // The output a display is shown on, the main display's included, with
    // its mode in pixels, as the bridge last read it. Any thread: the capture
    // asks from its own queue.
    struct ShownOutput {
        std::string name;
        std::int32_t pixelWidth = 0, pixelHeight = 0;
        bool operator==(const ShownOutput&) const = default;
    };
    std::optional<ShownOutput> shownOutput(std::uint32_t displayID) const;

    // Where the outputs of the main display and the bridge's displays lie,
    // in points from the main display's top-left corner, as the bridge last
    // read them; parked outputs are left out. Any thread: the input
    // injection asks from its own queue.
    struct LaidOutOutput {
        std::string name;
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        bool operator==(const LaidOutOutput&) const = default;
    };
    std::vector<LaidOutOutput> layout() const;
    // Whether the bridge made or parked the output of that name.
    bool ownsOutput(const std::string& name) const { return isOurs(name); }
    // The computer's own output the layout starts from; empty until known.
    const std::string& mainOutputName() const { return mainName_; }
    // The bridge's outputs that wait for a display; the last is taken first.
    const std::vector<std::string>& parkedOutputs() const { return parked_; }

    // Statuses of an arrangement besides sway's own refusal.
    static constexpr std::int32_t statusUnknownDisplay = 1;
    static constexpr std::int32_t statusRefused = 2;
    static constexpr std::int32_t statusNotApplied = 3;

private:
    struct Output {
        std::string name;
        bool active = false;
        std::int32_t x = 0, y = 0;
        std::int32_t width = 0, height = 0;  // layout points
        std::int32_t pixelWidth = 0, pixelHeight = 0;
        double scale = 1;
    };
    struct Display {
        std::string name;
        std::int32_t x = 0, y = 0;
        std::int32_t pixelWidth = 0, pixelHeight = 0;
        std::int32_t width = 0, height = 0;  // points
        double scale = 1;
    };
    struct Configuration {
        std::map<std::string, std::pair<std::int32_t, std::int32_t>> before;
        std::map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> targets;
    };

    bool connected() const;
    std::optional<std::vector<Output>> readOutputs();
    static std::optional<Output> parseOutput(const nlohmann::json& json);
    bool run(const std::string& command);
    bool isOurs(const std::string& name) const;
    const Output* mainOutput(const std::vector<Output>& outputs) const;
    std::string configureCommand(const std::string& name, const Display& display) const;
    // wlroots places every output without a place of its own right of all
    // placed ones, so the first output the bridge places would push the
    // computer's own monitors aside: they are placed where they stand, once.
    void pinComputerOutputs(const std::vector<Output>& outputs);
    // Moves the output out of reach; it waits there for the next display.
    void park(const std::string& name);
    // 0, or the stage the read-back of `display` fails at.
    static std::int32_t readBackStage(const std::vector<Output>& outputs, const Display& display);
    void loadClaims();
    void saveClaims();

    std::unique_ptr<SwayIpcClient> client_;
    std::string socketPath_;
    std::optional<std::filesystem::path> stateDirectory_;
    std::int32_t code_ = virtual_display_runtime_code::connectionLost;
    std::uint32_t nextID_ = 2;
    bool pinned_ = false;
    std::map<std::uint32_t, Display> displays_;
    std::vector<std::string> parked_;
    // The computer's own output the layout starts from, picked at start.
    std::string mainName_;
    std::optional<Configuration> configuration_;
    // The last state reported of a display, where it differs from what the
    // bridge made.
    std::map<std::uint32_t, VirtualDisplayChange> reported_;
    mutable std::mutex shownLock_;
    std::map<std::uint32_t, ShownOutput> shown_;  // guarded by shownLock_
    std::vector<LaidOutOutput> laidOut_;          // guarded by shownLock_; sway's origin
    std::string laidOutMain_;                     // guarded by shownLock_
};

}  // namespace quorvel
