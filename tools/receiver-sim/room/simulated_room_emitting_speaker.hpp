#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// The emitting iPad of a room measurement, in the simulated room. On
// `prepare` it checks the prepare against its own audio session, token and
// current device-clock calibration, mutes its program audio while it holds
// the measurement and reports ready. On the start, 0.5 to 5 s ahead, it
// schedules the chirp into the room at the target on its own clock and
// reports `scheduled`, then `started` and `completed` with the times it
// observed. A cancel retracts a chirp not yet playing and is answered once.
//
// Until the device clock is served here, a start's host instant is
// converted with the room's own relation between the two clocks.
//
// Threads: everything on `queue`.
class SimulatedRoomEmittingSpeaker
    : public std::enable_shared_from_this<SimulatedRoomEmittingSpeaker> {
public:
    // What a prepare must be bound to.
    struct Binding {
        Uuid speakerSessionID;
        Bytes audioSessionToken;
        Uuid clockGeneration;
        Uuid clockCalibrationID;
    };
    // How the iPad misbehaves.
    struct Faults {
        bool busy = false;            // its audio is in use elsewhere (rejected)
        bool mutedOutput = false;     // its output is muted (rejected)
        bool bluetoothRoute = false;  // it plays through Bluetooth (rejected)
        bool silent = false;          // it reports the chirp but plays nothing
    };
    struct Options {
        DeviceID speaker;
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex device = 0;
        Faults faults;
        double outputVolume = 1;
        // Its current session and clock calibration, if any.
        std::function<std::optional<Binding>()> binding;
    };
    using Sender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedRoomEmittingSpeaker> create(std::shared_ptr<TaskRunner> queue,
                                                                Options options, Sender send);
    SimulatedRoomEmittingSpeaker(const SimulatedRoomEmittingSpeaker&) = delete;
    SimulatedRoomEmittingSpeaker& operator=(const SimulatedRoomEmittingSpeaker&) = delete;

    // Called with true when program audio is muted for a measurement, and
    // with false when it may play again.
    std::function<void(bool)> onProgramAudioMuted;

    void handle(const RoomAcousticSpeakerEmissionControl& control);
    // Drops the measurement without a word (the host has gone).
    void stop();

private:
    enum class Step { ready, scheduled };
    struct Attempt {
        RoomAcousticSpeakerEmissionPrepare prepare;
        Step step = Step::ready;
        std::int64_t emissionSample = 0;
        std::uint64_t targetHost = 0;
        std::uint64_t targetReceiver = 0;
        std::vector<TaskHandle> timers;
    };

    SimulatedRoomEmittingSpeaker(std::shared_ptr<TaskRunner> queue, Options options, Sender send);

    void prepare(const RoomAcousticSpeakerEmissionPrepare& prepare);
    void startAt(const RoomAcousticSpeakerEmissionStart& start);
    void cancel(const RoomAcousticSpeakerEmissionCancel& cancel);
    void send(const RoomAcousticSpeakerEmissionPrepare& prepare,
              RoomAcousticSpeakerEmissionPhase phase,
              std::optional<RoomAcousticSpeakerEmissionFailure> failure = std::nullopt,
              std::optional<std::uint64_t> observed = std::nullopt);
    void drop();
    void mute(bool muted);
    template <class Task>
    TaskHandle after(std::chrono::nanoseconds delay, Task task);

    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const Sender send_;
    std::optional<Attempt> attempt_;
    bool muted_ = false;
};

}  // namespace quorvel
