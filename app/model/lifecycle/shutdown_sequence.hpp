#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/model/host_state_publisher.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The ordered stop of the host services. Its phases run strictly one after
// another, each in a main-actor turn of its own, so that the status a phase
// publishes reaches the views before the next phase begins:
//   A  what was running (displays, audio) chooses the status texts;
//   B  periodic work and per-receiver timers;
//   C  input, service resolution, head tracking, clocks and program audio;
//   D  acoustic flows and calibration;
//   E  discovery, and the video and cursor machinery;
//   F  receivers and pairing, then "… 안전하게 종료하는 중입니다.";
//   G  waiting for the work that E cancelled;
//   H  displays and layout, a pause for the graceful closes that F began,
//      then "모든 … 안전하게 종료했습니다.".
// The sequence owns the order, the classification and the texts; the work
// of each phase belongs to other controllers, which the model hands in as
// `Phases`. Main actor only.
class ShutdownSequence {
public:
    using Done = std::function<void()>;

    // Longer than the 0.5 s graceful close of a paired session, so that every
    // receiver has its disconnect message before the final status.
    static constexpr std::chrono::milliseconds gracefulCloseWait{550};

    struct Phases {
        // B.
        std::function<void()> stopPeriodicWork;
        // C: the touch lease, head motion and the head pointer's screen
        // directions, the device clocks and program audio.
        std::function<void()> releaseInputAndAudio;
        // C, right after: the computer's own output comes back at once, not
        // after the short fade a running stop would wait for.
        std::function<void()> restoreMacOutputIsolationNow;
        // C, last: every speaker's program-audio channel closes, and a
        // channel still being set up counts for nothing after the stop.
        std::function<void()> closeProgramAudioChannels;
        // D: the speaker test, surround pulse, distance, listener and room
        // flows end, each telling its participants, the room corrections
        // go, and the camera calibration and its pending application end.
        std::function<void()> cancelAcousticFlows;
        // E: the connection attempt (all but its pairing), the QR
        // invitation, discovery and the USB device list, the cursor channels
        // and pipeline and the stream tasks and sessions.
        std::function<void()> stopDiscoveryAndStreams;
        // F: closes the pairing in progress and ends every receiver record;
        // returns how many pairing sessions it closed. A paired one says
        // goodbye and closes gracefully; the pause in H waits for either.
        std::function<int()> closeReceivers;
        // G: calls `done` once the stream tasks cancelled in E and the stream
        // sessions have stopped; without the video orchestration nothing was
        // cancelled and it is left empty.
        std::function<void(Done done)> awaitCancelledWork;
        // H, before the pause and the final text.
        std::function<void()> releaseDisplays;
    };

    ShutdownSequence(MainActor& mainActor, HostStatePublisher& publisher, Phases phases);
    ShutdownSequence(const ShutdownSequence&) = delete;
    ShutdownSequence& operator=(const ShutdownSequence&) = delete;

    // Runs every phase, then `done`. Not re-entered: the lifecycle runs one
    // shutdown at a time.
    void run(Done done);

private:
    struct Run;
    using Step = void (ShutdownSequence::*)(Run& run, Done next);

    void advance(const std::shared_ptr<Run>& run);
    void classifyAndStopPeriodicWork(Run& run, Done next);
    void releaseInputAndAudio(Run& run, Done next);
    void cancelAcousticFlows(Run& run, Done next);
    void stopDiscoveryAndStreams(Run& run, Done next);
    void closeReceivers(Run& run, Done next);
    void awaitCancelledWork(Run& run, Done next);
    void releaseDisplays(Run& run, Done next);
    void waitForGracefulCloses(Run& run, Done next);
    void publishFinalStatus(Run& run, Done next);
    void setStatusMessage(const char* text);

    MainActor& mainActor_;
    HostStatePublisher& publisher_;
    Phases phases_;
    // The run in progress; posted steps hold it weakly, so none outlives this.
    std::shared_ptr<Run> current_;
};

}  // namespace quorvel
