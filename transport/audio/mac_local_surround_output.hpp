#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "core/audio/mac_local_surround_feasibility.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/audio/sound_server.hpp"
#include "transport/audio/mac_local_output_route_inspector.hpp"

namespace quorvel {

// Measures how accurately a silent buffer starts at a chosen host time on
// the default output: a corked mono stream at volume 0 on the default sink,
// silence up to the target, the buffer, uncorked; the stream's position is
// read every 5 ms until the buffer has played, and the start is inferred
// from that moment. No host flow uses it yet. Works on `queue`; `done` runs
// there.
class MacLocalSurroundOutput final : public std::enable_shared_from_this<MacLocalSurroundOutput> {
public:
    using Result =
        std::variant<MacLocalSilentSchedulingProbeResult, MacLocalSurroundFeasibilityError>;

    static constexpr std::uint64_t pollNanoseconds = 5'000'000;

    static std::shared_ptr<MacLocalSurroundOutput> create(SoundServer& server,
                                                          std::shared_ptr<TaskRunner> queue);
    MacLocalSurroundOutput(const MacLocalSurroundOutput&) = delete;
    MacLocalSurroundOutput& operator=(const MacLocalSurroundOutput&) = delete;

    void probeSilentScheduling(double leadMilliseconds, double durationMilliseconds,
                               std::function<void(Result)> done);

private:
    struct Probe;

    MacLocalSurroundOutput(SoundServer& server, std::shared_ptr<TaskRunner> queue);
    void begin(double lead, double duration, std::function<void(Result)> done);
    void poll(std::shared_ptr<Probe> probe);
    void finish(std::shared_ptr<Probe> probe, std::uint64_t completedAt);

    SoundServer& server_;
    const std::shared_ptr<TaskRunner> queue_;
    const MacLocalOutputRouteInspector inspector_;
};

}  // namespace quorvel
