#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/listener/listener_acoustic_direction_estimator.hpp"
#include "core/listener/listener_geometry_compensation_builder.hpp"
#include "core/listener/listener_localization_messages.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// Who stands in the simulated room and makes the cue: where, which sound
// (the one the host asks for unless fixed), how loud at 1 m (the burst's
// peak, full scale 1), and how long after the last receiver began listening.
struct SimulatedListenerScript {
    RoomPoint place;
    std::optional<ListenerAcousticCue> cue;
    double levelAtOneMetre = 0.3;
    std::chrono::milliseconds afterLastBegin{300};
    std::uint64_t seed = 1;

    bool operator==(const SimulatedListenerScript&) const = default;
};

// The listener of one simulated room. The listening receivers tell it when
// they are ready for an attempt, when they begin and when they are done;
// once every receiver ready for an attempt has begun or is done without
// listening (it failed or was cancelled before or as it began), it makes the
// cue once, `afterLastBegin` after the last begin, provided one began. Since this process holds
// every receiver, it also knows their true places: once all of them are done it places itself from
// what they heard, and says the position, its residual, its disposition and
// the delay each speaker would get, beside where it truly stands.
//
// Threads: every method may be called from any thread; the cue is made on
// the queue of the receiver that began last, and `onLine` is called on the
// queue of the receiver that finished last.
class SimulatedListener : public std::enable_shared_from_this<SimulatedListener> {
public:
    // One attempt, once every participant is done.
    struct Outcome {
        ListenerLocalizationRequest request;
        // When the cue left the listener, in room time; absent when it was
        // never made.
        std::optional<std::uint64_t> cueRoomTime;
        std::vector<ListenerArrivalObservation> observations;
        std::optional<ListenerLocalizationEstimate> estimate;
        // Why there is no estimate.
        std::string refusal;
        std::vector<ListenerGeometryAdjustment> adjustments;
        // The same for where the listener truly stands.
        std::vector<ListenerGeometryAdjustment> trueAdjustments;
    };

    static std::shared_ptr<SimulatedListener> create(std::shared_ptr<SimulatedRoom> room,
                                                     SimulatedListenerScript script);
    SimulatedListener(const SimulatedListener&) = delete;
    SimulatedListener& operator=(const SimulatedListener&) = delete;

    // Set before the first receiver reports.
    std::function<void(const std::string&)> onLine;

    const SimulatedListenerScript& script() const { return script_; }
    AcousticPoint2D truePosition() const { return {script_.place.x, script_.place.y}; }

    // From a listening receiver, on its own queue.
    void ready(const ListenerMicrophoneCaptureRequest& request, SimulatedRoom::DeviceIndex device,
               const std::string& name);
    void began(const ListenerMicrophoneCaptureRequest& request,
               const std::shared_ptr<TaskRunner>& queue);
    // Done with an observation, or without one (failed, cancelled, gone).
    void done(const ListenerMicrophoneCaptureRequest& request,
              const std::optional<ListenerArrivalObservation>& observation);

    // When each cue left the listener, in room time, by challenge.
    std::optional<std::uint64_t> cueRoomTime(const Uuid& challengeID) const;
    std::vector<Outcome> outcomes() const;

private:
    struct Participant {
        SimulatedRoom::DeviceIndex device = 0;
        std::string name;
        bool began = false;
        bool done = false;
        std::optional<ListenerArrivalObservation> observation;
    };
    struct Attempt {
        ListenerLocalizationRequest request;
        // In the order they became ready.
        std::vector<std::pair<DeviceID, Participant>> participants;
        bool cueScheduled = false;
        // Where the last begin came from: the cue is made on its queue.
        std::weak_ptr<TaskRunner> lastBeginQueue;
        std::optional<std::uint64_t> cueRoomTime;
        TaskHandle cueTimer;
        bool finished = false;
    };
    using Key = std::pair<Uuid, Uuid>;

    SimulatedListener(std::shared_ptr<SimulatedRoom> room, SimulatedListenerScript script);
    Participant* find(Attempt& attempt, const DeviceID& receiver);
    // Schedules the cue once nobody it waits for is left; under the lock.
    void scheduleCueOnceAllBegan(Attempt& attempt, const Key& key);
    void makeCue(const Key& key);
    Outcome solve(const Attempt& attempt) const;
    void tell(const Outcome& outcome, const Attempt& attempt) const;

    const std::shared_ptr<SimulatedRoom> room_;
    const SimulatedListenerScript script_;
    SimulatedRoom::DeviceIndex mouth_ = 0;
    mutable std::mutex mutex_;
    std::map<Key, Attempt> attempts_;
    std::uint64_t cuesMade_ = 0;
    std::vector<Outcome> outcomes_;
};

}  // namespace quorvel
