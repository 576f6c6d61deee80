/*
 * Builds the parts that run the receivers' video streams and routes each call to the part that
 * holds the state for it. Queries and commands come in on the main actor; the parts reach one
 * another through references given at construction, or through Links where the sibling is built
 * later. The controller itself adds the answers that need several parts, such as whether work is
 * going on, and the order of a host stop. Stopping takes two calls: stop() detaches the sessions
 * and awaitStop() then waits for them to end.
 */
#include "app/model/video/video_stream_controller.hpp"

#include "app/model/video/video_stream_adaptation.hpp"
#include "app/model/video/video_stream_capture_refresh.hpp"
#include "app/model/video/video_stream_context.hpp"
#include "app/model/video/video_stream_first_frame.hpp"
#include "app/model/video/video_stream_policy.hpp"
#include "app/model/video/video_stream_settings.hpp"
#include "app/model/video/video_stream_start.hpp"
#include "app/model/video/video_stream_teardown.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

// Lets a part call a sibling that is constructed after it. It looks the sibling up through the
// controller at the time of the call, so the parts must not use their delegate while they are
// being constructed.
struct VideoStreamController::Links final : VideoStreamFirstFrame::Delegate,
                                            VideoStreamStart::Delegate,
                                            VideoStreamTeardown::Delegate,
                                            VideoStreamCaptureRefresh::Delegate {
    explicit Links(VideoStreamController& controller) : controller(controller) {}

    bool applyStreamSettingRollback(const DeviceID& receiver) override {
        return controller.start_->applyStreamSettingRollback(receiver);
    }
    void scheduleDisplayTopologyCaptureRefresh() override {
        controller.captureRefresh_->scheduleDisplayTopologyCaptureRefresh();
    }
    bool isTearingDown(const DeviceID& receiver) const override {
        return controller.teardown_->isTearingDown(receiver);
    }
    // The capture refresh polls this before its first rebind; it includes capture tuning, which
    // hasStreamWork leaves out.
    bool isBusy() const override { return controller.isBusy(); }

    VideoStreamController& controller;
};

std::shared_ptr<VideoStreamController> VideoStreamController::create(Services services,
                                                                     HostStatePublisher& publisher,
                                                                     Delegate& delegate) {
    auto controller = std::shared_ptr<VideoStreamController>(
        new VideoStreamController(std::move(services), publisher, delegate));
    // Binding needs an existing shared_ptr, so it cannot happen in the constructor. Until it is
    // done, the owner is empty and asynchronous steps would be dropped. The context holds it
    // weakly, since the controller owns the context.
    controller->context_->bind(controller);
    return controller;
}

// The context refers to the member services_, not to the moved-from parameter, and each part
// refers to parts built before it. C++ initialises members in the order the class declares them,
// whatever this list says, so the declarations must keep this order too.
VideoStreamController::VideoStreamController(Services services, HostStatePublisher& publisher,
                                             Delegate& delegate)
    : services_(std::move(services)),
      context_(std::make_unique<VideoStreamContext>(services_, publisher, delegate)),
      links_(std::make_unique<Links>(*this)),
      settings_(std::make_unique<VideoStreamSettings>(*context_)),
      firstFrame_(std::make_unique<VideoStreamFirstFrame>(*context_, *settings_, *links_)),
      adaptation_(std::make_unique<VideoStreamAdaptation>(*context_, *firstFrame_)),
      start_(std::make_unique<VideoStreamStart>(*context_, *settings_, *firstFrame_, *adaptation_,
                                                *links_)),
      teardown_(std::make_unique<VideoStreamTeardown>(*context_, *settings_, *firstFrame_,
                                                      *adaptation_, *start_, *links_)),
      captureRefresh_(
          std::make_unique<VideoStreamCaptureRefresh>(*context_, *firstFrame_, *links_)) {}

// The first-frame part invalidates the sessions it still holds.
VideoStreamController::~VideoStreamController() = default;

// --- reading the state ---------------------------------------------------------------

bool VideoStreamController::hasStreamRecord(const DeviceID& receiver) const {
    // True as soon as one part keeps something for the receiver, even if that is just a settings
    // entry without a session. endStreams relies on this to find leftovers.
    return start_->hasEntry(receiver) || firstFrame_->hasEntry(receiver) ||
           adaptation_->hasEntry(receiver) || teardown_->hasEntry(receiver) ||
           settings_->hasEntry(receiver);
}

bool VideoStreamController::hasStreamSession(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return firstFrame_->session(receiver) != nullptr;
}

bool VideoStreamController::isStreamCleanupInProgress(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return teardown_->isCleanupInProgress(receiver);
}

bool VideoStreamController::hasStreamReconfiguration(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return teardown_->hasReconfiguration(receiver);
}

// A stream's configuration ID is the generation of the session now held, so it changes along with
// the session's generation.
std::optional<Uuid> VideoStreamController::streamConfigurationID(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return firstFrame_->sessionGeneration(receiver);
}

std::shared_ptr<VideoStreamSession> VideoStreamController::session(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return firstFrame_->session(receiver);
}

// Returns a copy of the keys, so a caller may end or replace sessions while walking the result.
std::vector<DeviceID> VideoStreamController::streamingReceivers() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<DeviceID> receivers;
    for (const auto& [receiver, session] : firstFrame_->sessions()) receivers.push_back(receiver);
    return receivers;
}

std::optional<KnownGoodStreamSettings> VideoStreamController::knownGoodSettings(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return settings_->knownGood(receiver);
}

std::optional<KnownGoodStreamSettings> VideoStreamController::settingRollback(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return settings_->rollback(receiver);
}

std::optional<DisplayMode> VideoStreamController::selectedDisplayMode(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = context_->record(receiver);
    // An absent record and a record without a selected mode both give an empty result.
    return pending ? pending->selectedDisplayMode : std::nullopt;
}

std::optional<AppliedCaptureTuning> VideoStreamController::appliedCaptureTuning(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return adaptation_->appliedCaptureTuning(receiver);
}

std::optional<AdaptiveStreamController> VideoStreamController::adaptiveController(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return adaptation_->adaptiveController(receiver);
}

bool VideoStreamController::isCaptureTuningDisabled(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return adaptation_->isCaptureTuningDisabled(receiver);
}

bool VideoStreamController::isVideoActivated(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return firstFrame_->isActivated(receiver);
}

bool VideoStreamController::isStarting(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return start_->isStarting(receiver);
}

bool VideoStreamController::hasPendingCaptureRefresh() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return captureRefresh_->isPending();
}

// Busy while any stream starts, is rebuilt or torn down, or retunes its
// capture: a capture rebind waits for all of it.
bool VideoStreamController::isBusy() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return hasStreamWork() || adaptation_->hasTuningTask();
}

void VideoStreamController::setCaptureTuningPaused(const DeviceID& receiver, bool paused) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    adaptation_->setCaptureTuningPaused(receiver, paused);
}

// Covers the three stages in which a stream is in flux: a start attempt, the startup task up to
// the first frame, and teardown or rebuild.
bool VideoStreamController::hasStreamWork(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return start_->hasAttempt(receiver) || firstFrame_->startupTask(receiver) ||
           teardown_->hasWork(receiver);
}

// Capture tuning is left out on purpose of this condition: input goes on while a stream retunes,
// but not while a rebind is pending.
bool VideoStreamController::blocksRemoteInput() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return captureRefresh_->isPending() || hasStreamWork();
}

// The same three stages as the overload above, asked across the receivers as a whole.
bool VideoStreamController::hasStreamWork() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return start_->hasAttempt() || firstFrame_->hasStartupTask() || teardown_->hasWork();
}

// --- what the dispatcher asks --------------------------------------------------------

bool VideoStreamController::receiverDescriptorChangesStream(const DeviceID& receiver,
                                                            const ReceiverDescriptor& next) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = context_->record(receiver);
    // Without a record there is no earlier descriptor to compare with, so the answer is false.
    if (!pending) return false;
    std::optional<DisplayMode> current;
    // The mode in the published row comes first. The known-good mode stands in when the receiver
    // has no row, and with neither the policy gets an empty current mode.
    if (auto shown = context_->row(receiver)) {
        current = shown->mode;
    } else if (auto knownGood = settings_->knownGood(receiver)) {
        current = knownGood->displayMode;
    }
    return VideoStreamPolicy::descriptorChangesStream(
        pending->descriptor, next, pending->qualityProfile, pending->selectedDisplayMode, current);
}

void VideoStreamController::handleStreamConfigurationReady(const DeviceID& receiver,
                                                           const Uuid& configurationID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    firstFrame_->handleStreamConfigurationReady(receiver, configurationID);
}

void VideoStreamController::requestKeyFrame(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Without a session the request is dropped, not kept for a later one.
    if (auto session = firstFrame_->session(receiver)) session->requestKeyFrame();
}

std::optional<std::string> VideoStreamController::adaptStream(const DeviceID& receiver,
                                                              const ReceiverStatistics& statistics,
                                                              std::uint64_t nowNanoseconds) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The session is looked up for each sample, so after a rebuild the statistics go to the new
    // session; the pointer is null when the receiver has none.
    return adaptation_->adaptStream(receiver, firstFrame_->session(receiver), statistics,
                                    nowNanoseconds);
}

// --- start, rebuild and end ----------------------------------------------------------

void VideoStreamController::startVideoStream(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    start_->startVideoStream(receiver);
}

void VideoStreamController::beginSettingsChange(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    settings_->beginSettingsChange(receiver);
}

void VideoStreamController::handleDisplayConfigurationChange(const DeviceID& receiver,
                                                             const ReceiverDescriptor& descriptor) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    teardown_->handleDisplayConfigurationChange(receiver, descriptor);
}

void VideoStreamController::reconfigureDisplay(const DeviceID& receiver,
                                               const ReceiverDescriptor& descriptor) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    teardown_->reconfigureDisplay(receiver, descriptor);
}

// First half of a rebuild. The returned StreamRebuild carries what was detached and has to be
// passed on to startStreamRebuild, which takes it over by move.
StreamRebuild VideoStreamController::detachStreamForRebuild(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return teardown_->detachStreamForRebuild(receiver);
}

void VideoStreamController::startStreamRebuild(const DeviceID& receiver, StreamRebuild rebuild) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    teardown_->startStreamRebuild(receiver, std::move(rebuild));
}

void VideoStreamController::endStreams(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Checked first because the display manager is used on the next line.
    if (!services_.platform.isComplete()) return;
    const bool hasDisplay = services_.platform.displays->displays().contains(receiver);
    // After the host's stop has taken every stream there is nothing to end.
    if (!hasStreamRecord(receiver) && (!hasDisplay || !context_->running())) return;
    teardown_->endStreams(receiver);
}

// --- the host's displays -------------------------------------------------------------

void VideoStreamController::scheduleDisplayTopologyCaptureRefresh() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    captureRefresh_->scheduleDisplayTopologyCaptureRefresh();
}

void VideoStreamController::handleDisplayLost(const DeviceID& receiver, std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    captureRefresh_->handleDisplayLost(receiver, displayID);
}

void VideoStreamController::handleDisplayChanged(const DeviceID& receiver,
                                                 std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    captureRefresh_->handleDisplayChanged(receiver, displayID);
}

void VideoStreamController::handleDisplayTakenByMonitor(const DeviceID& receiver,
                                                        std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    captureRefresh_->handleDisplayTakenByMonitor(receiver, displayID);
}

// --- host stop -----------------------------------------------------------------------

void VideoStreamController::stop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Cancelled first, so that no rebind step is still pending for the sessions taken in the next
    // line.
    captureRefresh_->cancel();
    // Appended, not assigned, so sessions from an earlier stop that nobody has awaited yet stay in
    // the list.
    for (auto& session : firstFrame_->stop()) stopping_.push_back(std::move(session));
    adaptation_->stop();
    teardown_->stop();
    start_->clear();
    // Known-good settings and fallbacks last for one run of the host.
    settings_->clear();
}

// Call it after stop(), which fills the list. With nothing to wait for, `done` runs before this
// returns; otherwise it runs later on the main actor.
void VideoStreamController::awaitStop(std::function<void()> done) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Taking the list makes this call responsible for these sessions. A second call finds it empty
    // and reports done at once, even if they are still stopping.
    auto sessions = std::move(stopping_);
    stopping_.clear();
    if (sessions.empty()) {
        done();
        return;
    }
    // All sessions stop at once; the stop goes on when the last has stopped,
    // or at the bound, whichever comes first.
    struct Join {
        // Sessions that have not reported their stop yet.
        std::size_t left = 0;
        std::function<void()> done;
        TaskHandle bound;
        // Can be reached from the last session and from the timer, but calls `done` once: the
        // first arrival empties it and the other returns at the check.
        void finish() {
            if (!done) return;
            bound.cancel();
            auto call = std::move(done);
            // A moved-from std::function has an unspecified state, so it is emptied explicitly.
            // This comes before the call, so a re-entry finds nothing to run.
            done = nullptr;
            call();
        }
    };
    auto join = std::make_shared<Join>();
    // Set to the full number before any session is told to stop, so early answers cannot bring it
    // to zero too soon. Three sessions count 3, 2, 1, 0, and the last one finishes.
    join->left = sessions.size();
    join->done = std::move(done);
    // If the bound passes with, say, one session left, finish() runs without it. A later answer
    // still counts down to zero, but then finds `done` empty.
    join->bound = services_.mainActor.postDelayed(kStopBound, [join] { join->finish(); });
    for (const auto& session : sessions) {
        session->stop([&actor = services_.mainActor, join] {
            // Answers are posted to the main actor, so the count and the timer are handled on one
            // queue whatever thread a session answers on.
            actor.post([join] {
                // The first test keeps a surplus answer from wrapping the unsigned count below
                // zero.
                if (join->left > 0 && --join->left == 0) join->finish();
            });
        });
    }
}

}  // namespace quorvel
