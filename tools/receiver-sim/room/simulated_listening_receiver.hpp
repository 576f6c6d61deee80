#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/listener/listener_localization_messages.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/room/simulated_listener.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// The receiver's half of listener localization, in the simulated room. On
// `prepare` it admits the command, checks that it is bound to its own
// device session, the clock calibration it acknowledged and its placement
// revision (else rejected, invalidRequest), asks its user and reports ready.
// On the matching `begin` it listens for the request's capture window from
// now on, then finds the cue's onset in what its microphone captured and
// sends one observation: the onset sample on the host clock, its reported
// input latency, its calibration's confidence and uncertainty, the built-in
// route; or it fails with signalNotFound. A cancel of the running attempt is
// answered once. The room's listener hears of every step.
//
// Until the device clock is served here, the onset's sample is put on the
// host clock with the room's own relation between the two clocks, off by
// the clock error it is given.
//
// Threads: everything on `queue`.
class SimulatedListeningReceiver : public std::enable_shared_from_this<SimulatedListeningReceiver> {
public:
    // How it misbehaves: its user denies, its audio is busy, it has no
    // microphone permission, its input is a Bluetooth headset, it captures
    // silence, its clock is too uncertain, it reports its observation twice,
    // or it answers under a session that is not the attempt's.
    enum class Fault {
        deny,
        busy,
        noMicrophonePermission,
        bluetoothInput,
        silence,
        uncertainClock,
        secondObservation,
        foreignSession,
    };
    // "deny", "busy", "no-microphone-permission", "bluetooth-input",
    // "silence", "uncertain-clock", "second-observation", "foreign-session".
    static std::optional<Fault> parseFault(std::string_view text);

    // The clock calibration the receiver acknowledged, as it reports it.
    struct Calibration {
        Uuid id;
        double confidence = 0.95;
        double uncertaintyMilliseconds = 0.3;
    };

    struct Options {
        DeviceID receiver;
        std::string name;
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex device = 0;
        // Who makes the cue; none: the room stays quiet.
        std::shared_ptr<SimulatedListener> listener;
        std::vector<Fault> faults;
        // What the receiver holds now: its device session, the clock
        // calibration it acknowledged and its placement revision.
        std::function<std::optional<Uuid>()> deviceSession;
        std::function<std::optional<Calibration>()> clockCalibration;
        std::function<std::uint64_t()> placementRevision;
        // How far the calibration it holds is truly off the host clock:
        // added to every arrival it reports.
        double clockErrorMilliseconds = 0;
    };
    using Sender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedListeningReceiver> create(std::shared_ptr<TaskRunner> queue,
                                                              Options options, Sender send);
    SimulatedListeningReceiver(const SimulatedListeningReceiver&) = delete;
    SimulatedListeningReceiver& operator=(const SimulatedListeningReceiver&) = delete;

    // A line for the receiver's own screen.
    std::function<void(const std::string&)> onLine;

    void handle(const ListenerLocalizationControl& control);
    // Drops the running attempt without a word (the host has gone).
    void stop();

private:
    struct Attempt {
        ListenerMicrophoneCaptureRequest request;
        bool listening = false;
        std::int64_t captureStartSample = 0;
        std::size_t captureSamples = 0;
        TaskHandle timer;
        // The session it answers under: the request's, but for a fault.
        Uuid reportedSession;
        // The calibration it began on: it times the arrival on it even when
        // a newer one lands while it listens, as the host binds the run to it.
        std::optional<Calibration> calibration;
    };

    SimulatedListeningReceiver(std::shared_ptr<TaskRunner> queue, Options options, Sender send);

    void prepare(const ListenerMicrophoneCaptureRequest& request);
    void begin(const ListenerLocalizationControl::Begin& begin);
    void cancel(const ListenerLocalizationControl::Cancel& cancel);
    void finishCapture();
    void report(const Uuid& session, const Uuid& challenge, const Uuid& deviceSession,
                ListenerLocalizationPhase phase,
                std::optional<ListenerLocalizationFailure> failure = std::nullopt);
    void fail(ListenerLocalizationFailure failure);
    // Forgets the attempt; the listener hears it is done unless it already did.
    void drop(const std::optional<ListenerArrivalObservation>& observation = std::nullopt);
    bool has(Fault fault) const;
    void say(const std::string& line) const;

    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const Sender send_;
    std::optional<Attempt> attempt_;
};

}  // namespace quorvel
