#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/audio/mac_system_output_silencer_error.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/audio/sound_server.hpp"
#include "hostkit/audio/sound_server_recovery_record.hpp"

namespace quorvel {

struct MacSystemOutputMuteControlSnapshot {
    std::uint32_t element = 0;
    std::uint32_t originalValue = 0;
    bool operator==(const MacSystemOutputMuteControlSnapshot&) const = default;
};

struct MacSystemOutputSilenceSnapshot {
    std::uint32_t deviceID = 0;
    std::vector<MacSystemOutputMuteControlSnapshot> controls;
    bool operator==(const MacSystemOutputSilenceSnapshot&) const = default;
};

// Keeps the computer's speakers quiet through the default sink's own mute
// (its one control, element 0) and gives it back exactly as found. It
// watches the default-sink choice and the mute through the connection's
// subscription and reports once when the silence is lost (the user unmutes,
// or the default output changes). A sink it muted is written to the recovery
// record first, so a crashed host's mute is undone by the next `silence`.
// Server changes are handled on `listenerQueue`
// ("app.quorvel.mac-output-isolation"); the rest may be called anywhere.
class MacSystemOutputSilencer final : public std::enable_shared_from_this<MacSystemOutputSilencer> {
public:
    using Result = std::variant<MacSystemOutputSilenceSnapshot, MacSystemOutputSilencerError>;

    static std::shared_ptr<MacSystemOutputSilencer> create(
        SoundServer& server, std::shared_ptr<TaskRunner> listenerQueue, const Clock& clock,
        SoundServerRecoveryStore store);
    ~MacSystemOutputSilencer();
    MacSystemOutputSilencer(const MacSystemOutputSilencer&) = delete;
    MacSystemOutputSilencer& operator=(const MacSystemOutputSilencer&) = delete;

    // `done` runs on the listener queue.
    void silence(std::function<void(Result)> done);
    void restore();
    bool isActive() const;
    bool isSilenceIntact() const;
    void setIsolationLossHandler(std::function<void()> handler);

private:
    struct Pending;

    MacSystemOutputSilencer(SoundServer& server, std::shared_ptr<TaskRunner> listenerQueue,
                            const Clock& clock, SoundServerRecoveryStore store);
    void begin(std::function<void(Result)> done);
    void onServerChange();
    void settle(std::shared_ptr<Pending> pending,
                std::optional<MacSystemOutputSilencerErrorCase> failure);
    bool intact(const MacSystemOutputSilenceSnapshot& snapshot) const;
    void giveBack(const MacSystemOutputSilenceSnapshot& snapshot);

    SoundServer& server_;
    std::shared_ptr<TaskRunner> listenerQueue_;
    const Clock& clock_;
    const SoundServerRecoveryStore store_;
    std::uint64_t changeHandler_ = 0;

    mutable std::mutex stateLock_;
    std::optional<MacSystemOutputSilenceSnapshot> activeSnapshot_;
    std::function<void()> isolationLossHandler_;
    bool hasReportedIsolationLoss_ = false;
    std::shared_ptr<Pending> pending_;  // listener queue
};

}  // namespace quorvel
