#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/surround/surround_group_pulse.hpp"
#include "tools/receiver-sim/room/simulated_clock_binding.hpp"
#include "tools/receiver-sim/room/simulated_ranging_fault.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// The receiver's half of the synchronized surround pulse, in the simulated
// room. A prepare must be its own, checked, and bound to its current device
// session, its program-audio token and the device-clock calibration it
// acknowledged; it readies the engine and reports `ready`. The start,
// converted to its own clock through that calibration, schedules the tone
// into the room at that instant and reports `scheduled` with both targets,
// then `started` with the instant its render truly began on its own clock,
// and `completed`. A start bound to another generation or calibration than
// the acknowledged one fails. A cancel of the pulse it holds retracts a tone
// not yet playing and is answered once.
//
// With a WAV path, each pulse it played is written there once it ends, as
// a speaker test's tones are (writeRecordedTones): its channel role, its
// true render start and that instant on the computer's clock as the
// acknowledged calibration maps the receiver's own reading back.
//
// Faults (the device's acoustic faults): `mute` and `busy` and `bluetooth`
// reject the prepare; `late[=MS]` acts on the start MS late, past its
// instant; `silent` plays nothing and reports no render start, only the end.
//
// Threads: everything on `queue`.
class SimulatedPulseSpeaker : public std::enable_shared_from_this<SimulatedPulseSpeaker> {
public:
    // What the receiver's current session is, when it has one.
    struct Session {
        Uuid deviceSessionID;
        Bytes audioSessionToken;
    };
    struct Options {
        DeviceID receiver;
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex device = 0;
        std::vector<SimulatedRangingFault> faults;
        double outputVolume = 1;
        std::function<std::optional<Session>()> session;
        SimulatedClockBindingSource clockBinding;
        std::optional<std::filesystem::path> wavPath;
    };
    // One tone the speaker rendered: where its first sample lies on its
    // sample clock, and the room instant its render began.
    struct Rendered {
        Uuid pulseID;
        std::int64_t startSample = 0;
        std::uint64_t renderStartRoomNanoseconds = 0;
    };
    using Sender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedPulseSpeaker> create(std::shared_ptr<TaskRunner> queue,
                                                         Options options, Sender send);
    SimulatedPulseSpeaker(const SimulatedPulseSpeaker&) = delete;
    SimulatedPulseSpeaker& operator=(const SimulatedPulseSpeaker&) = delete;

    // A line for the receiver's own screen.
    std::function<void(const std::string&)> onLine;
    // Each tone as its render begins, for a road that judges the spread
    // against the truth.
    std::function<void(const Rendered&)> onRendered;

    void handle(const SurroundGroupPulseControl& control);
    // Drops the pulse without a word (the host has gone).
    void stop();

private:
    enum class Step { ready, scheduled };
    struct Attempt {
        SurroundGroupPulsePrepare prepare;
        Step step = Step::ready;
        std::int64_t startSample = 0;
        std::uint64_t targetHost = 0;
        std::uint64_t targetReceiver = 0;
        std::vector<TaskHandle> timers;
    };

    SimulatedPulseSpeaker(std::shared_ptr<TaskRunner> queue, Options options, Sender send);

    void prepare(const SurroundGroupPulsePrepare& prepare);
    void startAt(const SurroundGroupPulseStart& start);
    void cancel(const SurroundGroupPulseCancel& cancel);
    void report(const SurroundGroupPulsePrepare& prepare, SurroundGroupPulsePhase phase,
                std::optional<SurroundGroupPulseFailure> failure = std::nullopt,
                std::optional<std::uint64_t> observed = std::nullopt);
    void fail(SurroundGroupPulsePhase phase, SurroundGroupPulseFailure failure);
    void drop();
    // Writes the pulse whose render began at `renderStart` (room time).
    void record(const SurroundGroupPulsePrepare& prepare, std::uint64_t renderStart) const;
    bool has(SimulatedRangingFault::Kind kind) const;
    SimulatedClockState clock() const;
    // Whether the prepare's clock is the calibration acknowledged now.
    bool boundToCurrentClock(const SurroundGroupPulsePrepare& prepare) const;
    void say(const std::string& line) const;
    template <class Task>
    TaskHandle after(std::chrono::nanoseconds delay, Task task);

    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const Sender send_;
    std::optional<Attempt> attempt_;
};

}  // namespace quorvel
