/*
 * Walks a fixed table of nine member functions that stop the host, one per main-actor turn. A
 * shared Run carries the position in the table, the kind of work found at the start and the number
 * of closing sessions from one step to the next. Every step ends by handing on its `next`
 * callback, at once or after a wait, and that callback posts the following step; a step that
 * dropped it would leave the stop unfinished.
 */
#include "app/model/lifecycle/shutdown_sequence.hpp"

#include <array>
#include <utility>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

struct ShutdownSequence::Run {
    Done done;
    std::size_t nextStep = 0;
    bool displayWork = false;
    bool audioWork = false;
    int gracefulCloses = 0;
};

ShutdownSequence::ShutdownSequence(MainActor& mainActor, HostStatePublisher& publisher,
                                   Phases phases)
    : mainActor_(mainActor), publisher_(publisher), phases_(std::move(phases)) {}

void ShutdownSequence::run(Done done) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    // current_ is what keeps the run alive between turns. Overwriting it during a run would expire
    // the earlier one, whose posted steps would then end without calling its done.
    current_ = run;
    advance(run);
}

void ShutdownSequence::advance(const std::shared_ptr<Run>& run) {
    static constexpr std::array<Step, 9> steps = {
        &ShutdownSequence::classifyAndStopPeriodicWork,  // A, B
        &ShutdownSequence::releaseInputAndAudio,         // C
        &ShutdownSequence::cancelAcousticFlows,          // D
        &ShutdownSequence::stopDiscoveryAndStreams,      // E
        &ShutdownSequence::closeReceivers,               // F
        &ShutdownSequence::awaitCancelledWork,           // G
        &ShutdownSequence::releaseDisplays,              // H
        &ShutdownSequence::waitForGracefulCloses,
        &ShutdownSequence::publishFinalStatus,
    };
    // Nine steps take nextStep from 0 to 9, so the turn posted by the last step arrives here.
    // current_ is cleared before done is called, so done may begin another run.
    if (run->nextStep == steps.size()) {
        if (current_ == run) current_.reset();
        if (auto done = std::move(run->done)) done();
        return;
    }
    Step step = steps[run->nextStep++];
    // The next step is posted, not called: what this step published is
    // announced before the next one starts.
    // A step may finish after this sequence is gone (a timer): only the
    // main actor, which outlives every controller, is touched before the run
    // is found alive.
    (this->*step)(*run, [this, &mainActor = mainActor_, weak = std::weak_ptr<Run>(run)] {
        mainActor.post([this, weak] {
            if (auto run = weak.lock()) advance(run);
        });
    });
}

void ShutdownSequence::classifyAndStopPeriodicWork(Run& run, Done next) {
    // The flags are read before any phase has run, because later phases may empty these lists.
    // Displays outrank audio in the texts: one audio session and no display gives the audio text,
    // and adding a display gives the display text.
    const HostPublishedState& state = publisher_.state();
    run.displayWork = !state.connectedDisplays.empty();
    for (const auto& session : state.connectedDeviceSessions) {
        if (session.activeRoles.contains(DeviceSessionRoles::display)) run.displayWork = true;
        if (session.activeRoles.contains(DeviceSessionRoles::audio)) run.audioWork = true;
    }
    if (phases_.stopPeriodicWork) phases_.stopPeriodicWork();
    next();
}

void ShutdownSequence::releaseInputAndAudio(Run&, Done next) {
    if (phases_.releaseInputAndAudio) phases_.releaseInputAndAudio();
    if (phases_.restoreMacOutputIsolationNow) phases_.restoreMacOutputIsolationNow();
    if (phases_.closeProgramAudioChannels) phases_.closeProgramAudioChannels();
    next();
}

void ShutdownSequence::cancelAcousticFlows(Run&, Done next) {
    if (phases_.cancelAcousticFlows) phases_.cancelAcousticFlows();
    next();
}

void ShutdownSequence::stopDiscoveryAndStreams(Run&, Done next) {
    if (phases_.stopDiscoveryAndStreams) phases_.stopDiscoveryAndStreams();
    next();
}

void ShutdownSequence::closeReceivers(Run& run, Done next) {
    if (phases_.closeReceivers) run.gracefulCloses = phases_.closeReceivers();
    if (run.displayWork) {
        setStatusMessage("입력·영상·오디오를 정리하고 연결을 안전하게 종료하는 중입니다.");
    } else if (run.audioWork) {
        setStatusMessage(
            "공통 시계·오디오 통로를 정리하고 오디오 전용 연결을 안전하게 종료하는 중입니다.");
    } else {
        setStatusMessage("기기 연결을 안전하게 종료하는 중입니다.");
    }
    next();
}

void ShutdownSequence::awaitCancelledWork(Run&, Done next) {
    if (!phases_.awaitCancelledWork) return next();
    phases_.awaitCancelledWork(std::move(next));
}

void ShutdownSequence::releaseDisplays(Run&, Done next) {
    if (phases_.releaseDisplays) phases_.releaseDisplays();
    next();
}

// The wait is one pause for all closes together: two closing sessions cost 550 ms, not 1100. With
// none, or with no closeReceivers hook, the final status follows without delay.
void ShutdownSequence::waitForGracefulCloses(Run& run, Done next) {
    if (run.gracefulCloses == 0) return next();
    mainActor_.postDelayed(gracefulCloseWait, std::move(next));
}

void ShutdownSequence::publishFinalStatus(Run& run, Done next) {
    if (run.displayWork) {
        setStatusMessage("모든 확장 화면 연결을 안전하게 종료했습니다.");
    } else if (run.audioWork) {
        setStatusMessage("모든 오디오 전용 연결을 안전하게 종료했습니다.");
    } else {
        setStatusMessage("모든 기기 연결을 안전하게 종료했습니다.");
    }
    next();
}

// The lambda keeps just the pointer, so pass text that outlives the publish, as the string
// literals here do.
void ShutdownSequence::setStatusMessage(const char* text) {
    publisher_.publish([text](HostPublishedState& state) { state.statusMessage = text; });
}

}  // namespace quorvel
