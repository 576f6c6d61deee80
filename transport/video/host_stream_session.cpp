/*
 * Carries one display's video from capture through the encoder to the sender. Samples enter at
 * frameInput(), and encoded frames come back to frameOutput(), which seals, packetizes and sends
 * them. stateLock_ guards the live flags, capture settings and restart state, while outputLock_
 * keeps frames in order and protects the reused buffers. Explicit capture changes run one at a
 * time between beginTransition() and endTransition(); a capture that stops with a failure is
 * restarted after a growing delay. start() must come before any capture change, and an invalidated
 * session cannot be started again.
 */
#include "transport/video/host_stream_session.hpp"

#include <cmath>
#include <utility>

#include "core/protocol/protocol_validation_error.hpp"
#include "core/video/video_frame_metadata.hpp"
#include "core/video/video_packet_error.hpp"

namespace quorvel {

namespace {

Failure sessionError(HostStreamSessionErrorCase errorCase) {
    return Failure::ofException(HostStreamSessionError(errorCase));
}

// The domain is set by hand because isStreamTaskCancelled() recognises a cancellation by its
// domain alone.
Failure cancelled() {
    const StreamTaskCancelledError error;
    return Failure::ofException(error, StreamTaskCancelledError::kDomain, 0);
}

}  // namespace

bool isStreamTaskCancelled(const Failure& failure) {
    return failure.domain == StreamTaskCancelledError::kDomain;
}

// Rethrows the exception to find its type, so that each known error becomes a Failure through its
// own conversion. A null pointer throws nothing and, like an unknown type, reaches the general
// conversion at the end.
Failure videoStreamFailureOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HostStreamSessionError& e) {
        return Failure::ofException(e);
    } catch (const StreamTaskCancelledError&) {
        return cancelled();
    } catch (const DisplayCaptureError& e) {
        return failureOf(e);
    } catch (const VideoEncoderError& e) {
        return failureOf(e);
    } catch (const ProtocolValidationError& e) {
        return Failure::ofException(e);
    } catch (const VideoPacketError& e) {
        return Failure::ofException(e);
    } catch (...) {
    }
    return Failure::ofException(error);
}

// One explicit restart in progress: what it rebinds, its attempt, how it ends.
struct HostStreamSession::Refresh {
    std::uint32_t displayID = 0;
    int framesPerSecond = 0;
    double scale = 1.0;
    int attempt = 0;
    // Shared with the TaskHandle given to the caller and with the wait for a frame, so each step
    // of the refresh can see a cancellation.
    CancellationFlag cancelled = std::make_shared<std::atomic<bool>>(false);
    std::function<void(std::optional<Failure>)> done;

    bool isCancelled() const { return cancelled->load(); }
    void finish(std::optional<Failure> failure) {
        // The callback is taken out before it is called, so done runs at most once even if
        // finish() is reached again.
        if (auto callback = std::exchange(done, nullptr)) callback(std::move(failure));
    }
};

std::shared_ptr<HostStreamSession> HostStreamSession::create(
    ReceiverDescriptor receiver, StreamedDisplay display, Parts parts, const SymmetricKey& videoKey,
    ByteView videoSessionToken, std::uint16_t streamID,
    std::shared_ptr<VideoFrameSequenceSource> frameSequenceSource, std::int64_t targetBitrate,
    VideoCodec codec, bool useHDR) {
    std::shared_ptr<HostStreamSession> session(new HostStreamSession(
        std::move(receiver), display, std::move(parts), videoKey, videoSessionToken, streamID,
        std::move(frameSequenceSource), codec, useHDR, targetBitrate));
    // The encoder receives its bitrate in the EncoderRequest, but the sender was built by the
    // caller and has to be told.
    session->sender_->updateTargetBitrate(targetBitrate);
    // Needs weak_from_this(), so it can run only after the shared_ptr above exists.
    session->wire();
    return session;
}

// The encoder is made for the display's full pixel size and refresh rate, and the capture settings
// begin with the same display and rate. Later tuning and display switches change the capture
// settings but leave display_ as it is.
HostStreamSession::HostStreamSession(ReceiverDescriptor receiver, StreamedDisplay display,
                                     Parts parts, const SymmetricKey& videoKey,
                                     ByteView videoSessionToken, std::uint16_t streamID,
                                     std::shared_ptr<VideoFrameSequenceSource> frameSequenceSource,
                                     VideoCodec codec, bool useHDR, std::int64_t targetBitrate)
    : receiver_(std::move(receiver)),
      display_(display),
      capture_(std::move(parts.capture)),
      encoder_(parts.makeEncoder(EncoderRequest{
          static_cast<int>(display.mode.pixelWidth), static_cast<int>(display.mode.pixelHeight),
          static_cast<int>(display.mode.refreshRate), targetBitrate, codec, useHDR})),
      sender_(std::move(parts.sender)),
      timers_(std::move(parts.timers)),
      protector_(videoKey, streamID),
      packetAuthenticator_(videoKey, videoSessionToken),
      frameSequenceSource_(std::move(frameSequenceSource)),
      streamID_(streamID),
      useHDR_(useHDR),
      captureFramesPerSecond_(static_cast<int>(display.mode.refreshRate)),
      captureDisplayID_(display.displayID) {}

HostStreamSession::~HostStreamSession() {
    // Nothing is stopped here; the parts' own destructors end their work. The
    // callbacks hold the session weakly, so none reaches it any more.
    takeRestartTask().cancel();
}

// The session owns these parts, so their callbacks hold it weakly to avoid a cycle. Each callback
// locks the pointer for its own duration, which keeps the session alive until the call returns.
void HostStreamSession::wire() {
    const std::weak_ptr<HostStreamSession> weak = weak_from_this();
    capture_->onSampleBuffer = [weak](VideoSampleBuffer sample) {
        if (auto self = weak.lock()) self->frameInput(std::move(sample));
    };
    capture_->onStop = [weak](std::optional<Failure> failure) {
        if (auto self = weak.lock()) self->captureStopped(std::move(failure));
    };
    encoder_->onEncodedFrame = [weak](EncodedFrame frame) {
        if (auto self = weak.lock()) self->frameOutput(std::move(frame));
    };
    encoder_->onError = [weak](Failure failure) {
        if (auto self = weak.lock()) self->report(std::move(failure));
    };
    encoder_->onInputFrameDropped = [weak] {
        if (auto self = weak.lock()) ++self->framesDroppedAtGate_;
    };
    sender_->onError = [weak](std::error_code error) {
        if (auto self = weak.lock()) {
            self->report(Failure::ofException(std::system_error(error), error.category().name(),
                                              error.value()));
        }
    };
    sender_->onFrameDropped = [weak] {
        if (auto self = weak.lock()) self->senderDroppedFrame();
    };
}

// Reads two flags that belong together, so the caller must hold stateLock_.
bool HostStreamSession::isLive() const {
    return isActive_ && !isInvalidated_;
}

void HostStreamSession::report(Failure failure) {
    {
        std::lock_guard lock(stateLock_);
        if (!isLive()) return;
    }
    // Called without stateLock_, so the handler may call back into the session. Failures that
    // arrive after invalidate() have already been dropped above.
    if (onError) onError(std::move(failure));
}

void HostStreamSession::frameInput(VideoSampleBuffer sample) {
    bool forceKeyFrame = false;
    {
        std::lock_guard lock(stateLock_);
        // A delivered sample shows that capture is running again, so the count of automatic
        // restarts starts over. Only failures with no sample between them use up the budget.
        captureRestartBudget_.attempts = 0;
        if (!isLive()) return;
        // Takes the request and clears it in one step. Several requests before the next sample
        // therefore yield one forced key frame.
        forceKeyFrame = std::exchange(shouldForceKeyFrame_, false);
    }
    encoder_->encode(std::move(sample), forceKeyFrame);
}

void HostStreamSession::frameOutput(EncodedFrame frame) {
    {
        std::lock_guard lock(stateLock_);
        if (!isLive()) return;
    }
    ++framesEncoded_;
    // Held until the packets are handed over. The buffers below are reused from frame to frame,
    // and without the lock two frames could overwrite each other or leave out of sequence.
    std::lock_guard serial(outputLock_);
    const EncodedAccessUnit& unit = frame.accessUnit;
    try {
        // One number goes into the metadata, the seal and the packets, so it is drawn once per
        // frame. If a later step fails the number is not reused, which leaves a gap.
        const std::uint64_t sequence = frameSequenceSource_->next();
        unit.encodeInto(frameBytes_);
        const std::uint64_t time = frame.presentationTime.nanosecondsOrZero();
        VideoFrameMetadata::makeInto(streamID_, sequence, time, unit.codec, unit.isKeyFrame,
                                     associatedData_);
        protector_.sealInto(frameBytes_, sequence, associatedData_, sealedFrame_);
        if (auto failure =
                packetizer_.packetizeInto(sealedFrame_, streamID_, sequence, time, unit.codec,
                                          unit.isKeyFrame, packetAuthenticator_, packets_)) {
            // Thrown so that a packetizer failure takes the same path to report() as an exception
            // from the steps above.
            throw VideoPacketError(*failure);
        }
    } catch (...) {
        report(videoStreamFailureOf(std::current_exception()));
        return;
    }
    {
        // Sealing and packetizing ran without stateLock_, so the session may have been invalidated
        // since the first check.
        std::lock_guard lock(stateLock_);
        if (!isLive()) return;
    }
    // A sender that takes whole frames gets this one in one hop; any other
    // gets its packets one by one, each while the session is still live.
    if (sender_->sendFrame(packets_)) return;
    for (VideoPacket& packet : packets_) {
        {
            std::lock_guard lock(stateLock_);
            if (!isLive()) return;
        }
        sender_->send(packet);
    }
}

EncoderLoad HostStreamSession::takeEncoderLoad() {
    // Each exchange reads and clears its counter in one step, so a frame counted in between is not
    // lost. After 58 encoded and 2 dropped frames this returns 58 and 2, and a call right after it
    // returns zeros.
    return {framesEncoded_.exchange(0), framesDroppedAtGate_.exchange(0)};
}

void HostStreamSession::senderDroppedFrame() {
    std::lock_guard lock(stateLock_);
    // Frames after a dropped one cannot be decoded without it. A FramedVideoSender also holds
    // delta frames back until a key frame comes, so this request is what ends that wait.
    if (!isInvalidated_) shouldForceKeyFrame_ = true;
}

void HostStreamSession::start() {
    std::uint32_t displayID;
    int framesPerSecond;
    {
        std::lock_guard lock(stateLock_);
        if (isInvalidated_) throw HostStreamSessionError(HostStreamSessionErrorCase::invalidated);
        // Set before capture starts, because frameInput() discards samples while the session is
        // not live.
        isActive_ = true;
        captureRestartBudget_.attempts = 0;
        displayID = display_.displayID;
        framesPerSecond = static_cast<int>(display_.mode.refreshRate);
    }
    sender_->start();
    try {
        captureStart(displayID, framesPerSecond, 1.0);
    } catch (...) {
        // A failed start ends the session for good: the sender is cancelled and another start()
        // throws invalidated.
        invalidate();
        throw;
    }
}

// The caller holds stateLock_, except in the destructor. Clearing the flag matters as much as
// taking the handle: a restart whose timer has already fired sees the flag down and does not start
// capture. The caller cancels the returned handle after releasing the lock.
TaskHandle HostStreamSession::takeRestartTask() {
    captureRestartScheduled_ = false;
    return std::exchange(captureRestartTask_, TaskHandle{});
}

void HostStreamSession::invalidate() {
    bool wasInvalidated;
    TaskHandle restart;
    {
        std::lock_guard lock(stateLock_);
        wasInvalidated = isInvalidated_;
        restart = takeRestartTask();
        isInvalidated_ = true;
        isActive_ = false;
        shouldForceKeyFrame_ = false;
    }
    restart.cancel();
    // Repeated calls are allowed, but the sender is cancelled only by the first.
    if (!wasInvalidated) sender_->cancel();
}

void HostStreamSession::stop() {
    // Comes first so that the stop below is not taken for a failure to recover from, and late
    // frames are discarded. Capture stops before the encoder it feeds is shut down.
    invalidate();
    stopCaptureQuietly();
    encoder_->shutdown();
}

void HostStreamSession::requestKeyFrame() {
    std::lock_guard lock(stateLock_);
    // Only invalidation is checked, so a request made before start() is kept for the first sample.
    if (!isInvalidated_) shouldForceKeyFrame_ = true;
}

void HostStreamSession::updateBitrate(std::int64_t bitsPerSecond) {
    // Values outside the limits are refused here, before either part changes, while
    // FramedVideoSender would clamp them.
    if (bitsPerSecond < video_bitrate::kMinimum || bitsPerSecond > video_bitrate::kMaximum) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidBitrate);
    }
    encoder_->updateBitrate(bitsPerSecond);
    sender_->updateTargetBitrate(bitsPerSecond);
}

std::uint32_t HostStreamSession::currentCaptureDisplayID() const {
    std::lock_guard lock(stateLock_);
    return captureDisplayID_;
}

bool HostStreamSession::isCapturedCursorVisible() const {
    std::lock_guard lock(stateLock_);
    return captureShowsCursor_;
}

int HostStreamSession::captureRestartAttempts() const {
    std::lock_guard lock(stateLock_);
    return captureRestartBudget_.attempts;
}

bool HostStreamSession::isCaptureRestartScheduled() const {
    std::lock_guard lock(stateLock_);
    return captureRestartScheduled_;
}

// --- Capture start and transitions ---------------------------------------

void HostStreamSession::captureStart(std::uint32_t displayID, int framesPerSecond, double scale) {
    capture_->start(displayID, static_cast<int>(display_.mode.pixelWidth),
                    static_cast<int>(display_.mode.pixelHeight), framesPerSecond, useHDR_, false);
    // Capture starts at full scale and any other scale is applied as an update. If that update
    // fails, the capture just started is stopped, so the caller never has to clean up after an
    // exception.
    if (scale != 1.0) {
        try {
            capture_->update(framesPerSecond, scale);
        } catch (...) {
            stopCaptureQuietly();
            throw;
        }
    }
}

// For cleanup, where an error from stop() must not replace the failure being handled or prevent
// the steps that follow.
void HostStreamSession::stopCaptureQuietly() {
    try {
        capture_->stop();
    } catch (...) {
    }
}

// Returns true once the transition is claimed, and the caller must then see that endTransition()
// runs. It returns false, with nothing claimed, when there is nothing to change, and throws if the
// session is not live or another transition is open. isNoChange runs under stateLock_, so it can
// read or take state together with the claim but must not lock again.
bool HostStreamSession::beginTransition(const std::function<bool()>& isNoChange) {
    std::lock_guard lock(stateLock_);
    if (!isLive()) throw HostStreamSessionError(HostStreamSessionErrorCase::invalidated);
    if (isCaptureTransitionInProgress_) {
        throw HostStreamSessionError(HostStreamSessionErrorCase::captureTransitionInProgress);
    }
    if (isNoChange()) return false;
    isCaptureTransitionInProgress_ = true;
    return true;
}

void HostStreamSession::endTransition() {
    std::lock_guard lock(stateLock_);
    isCaptureTransitionInProgress_ = false;
}

namespace {
// Ends a transition on every exit after a successful begin.
template <class End>
struct TransitionScope {
    End end;
    ~TransitionScope() { end(); }
};
}  // namespace

void HostStreamSession::updateCaptureTuning(int framesPerSecond, double scale) {
    // On a 60 Hz display, rates from 15 to 60 pass and 61 is refused. The finite check is needed
    // because NaN compares false with both scale limits.
    if (framesPerSecond < 15 || framesPerSecond > display_.mode.refreshRate ||
        !std::isfinite(scale) || scale < 0.5 || scale > 1.0) {
        throw DisplayCaptureError(DisplayCaptureErrorCase::invalidTuning);
    }
    int previousFramesPerSecond = 0;
    if (!beginTransition([&] {
            previousFramesPerSecond = captureFramesPerSecond_;
            return framesPerSecond == captureFramesPerSecond_ && scale == captureScale_;
        })) {
        return;
    }
    TransitionScope scope{[this] { endTransition(); }};
    encoder_->updateExpectedFrameRate(framesPerSecond);
    try {
        capture_->update(framesPerSecond, scale);
    } catch (...) {
        // The encoder was told the new rate before capture refused it, so it gets the old one
        // back. A rate outside 15 to 240 is not tried. An error from this step is swallowed, so
        // the caller receives the capture error.
        if (previousFramesPerSecond >= 15 && previousFramesPerSecond <= 240) {
            try {
                encoder_->updateExpectedFrameRate(previousFramesPerSecond);
            } catch (...) {
            }
        }
        throw;
    }
    // Declared after scope and so destroyed before it. endTransition() takes the same lock and
    // relies on that order.
    std::lock_guard lock(stateLock_);
    if (!isLive()) throw HostStreamSessionError(HostStreamSessionErrorCase::invalidated);
    captureFramesPerSecond_ = framesPerSecond;
    captureScale_ = scale;
    // Asks for a key frame so that the stream continues from a complete picture after the change.
    shouldForceKeyFrame_ = true;
}

void HostStreamSession::updateCapturedCursorVisibility(bool visible) {
    if (!beginTransition([&] { return captureShowsCursor_ == visible; })) return;
    TransitionScope scope{[this] { endTransition(); }};
    capture_->updateCursorVisibility(visible);
    std::lock_guard lock(stateLock_);
    // The update ran without the lock, so the session may have ended meanwhile; the new setting is
    // then not recorded.
    if (!isLive()) throw HostStreamSessionError(HostStreamSessionErrorCase::invalidated);
    captureShowsCursor_ = visible;
    shouldForceKeyFrame_ = true;
}

void HostStreamSession::switchCaptureDisplay(std::uint32_t displayID) {
    std::uint32_t previousDisplayID = 0;
    int framesPerSecond = 0;
    double scale = 1.0;
    TaskHandle restart;
    if (!beginTransition([&] {
            if (displayID == captureDisplayID_) return true;
            // Runs under the lock held by beginTransition(). A pending automatic restart is
            // withdrawn only for a real change, since it would start the capture a second time;
            // asking for the current display leaves it in place.
            restart = takeRestartTask();
            previousDisplayID = captureDisplayID_;
            framesPerSecond = captureFramesPerSecond_;
            scale = captureScale_;
            return false;
        })) {
        return;
    }
    restart.cancel();
    TransitionScope scope{[this] { endTransition(); }};
    try {
        capture_->stop();
        captureStart(displayID, framesPerSecond, scale);
        std::unique_lock lock(stateLock_);
        // The session may have ended while capture was starting. The exception lands in the
        // handler below, which stops the new capture and, as the session is no longer live, does
        // not return to the old display.
        if (!isLive()) {
            lock.unlock();
            throw HostStreamSessionError(HostStreamSessionErrorCase::invalidated);
        }
        captureDisplayID_ = displayID;
        captureRestartBudget_.attempts = 0;
        shouldForceKeyFrame_ = true;
        return;
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        stopCaptureQuietly();
        bool live;
        {
            std::lock_guard lock(stateLock_);
            live = isLive();
        }
        if (live) {
            try {
                // Goes back to the previous display with the rate and scale saved at the
                // beginning. The caller still receives the first error even if this works; if it
                // fails as well, that second failure goes to onError.
                captureStart(previousDisplayID, framesPerSecond, scale);
                std::lock_guard lock(stateLock_);
                captureDisplayID_ = previousDisplayID;
                captureRestartBudget_.attempts = 0;
                shouldForceKeyFrame_ = true;
            } catch (...) {
                report(videoStreamFailureOf(std::current_exception()));
            }
        }
        std::rethrow_exception(first);
    }
}

// Restarts capture on the same display and calls done with nothing on success or with the failure.
// Errors go to done and are not thrown. The transition stays open across the frame wait and the
// pause between attempts, so no TransitionScope can close it, and each path that ends the refresh
// in a living session calls endTransition() itself.
TaskHandle HostStreamSession::refreshCaptureAfterDisplayTopologyChange(
    std::function<void(std::optional<Failure>)> done) {
    auto refresh = std::make_shared<Refresh>();
    refresh->done = std::move(done);
    TaskHandle handle(refresh->cancelled);
    TaskHandle restart;
    try {
        beginTransition([&] {
            restart = takeRestartTask();
            refresh->displayID = captureDisplayID_;
            refresh->framesPerSecond = captureFramesPerSecond_;
            refresh->scale = captureScale_;
            // Never counts as no change, because the point is to restart with the same settings.
            return false;
        });
    } catch (...) {
        refresh->finish(videoStreamFailureOf(std::current_exception()));
        return handle;
    }
    restart.cancel();
    try {
        capture_->stop();
    } catch (...) {
        endTransition();
        refresh->finish(videoStreamFailureOf(std::current_exception()));
        return handle;
    }
    refreshAttempt(refresh);
    return handle;
}

void HostStreamSession::refreshAttempt(const std::shared_ptr<Refresh>& refresh) {
    ++refresh->attempt;
    if (refresh->isCancelled()) {
        refreshAttemptFailed(refresh, cancelled());
        return;
    }
    try {
        captureStart(refresh->displayID, refresh->framesPerSecond, refresh->scale);
    } catch (...) {
        refreshAttemptFailed(refresh, videoStreamFailureOf(std::current_exception()));
        return;
    }
    // A start that returns without error does not prove that pictures arrive, so the attempt
    // succeeds only once a complete frame is delivered. The callback holds refresh strongly, so
    // done can be called even if the session is gone.
    capture_->waitForCompleteFrame(
        kCompleteFrameWait, refresh->cancelled, [weak = weak_from_this(), refresh](bool delivered) {
            if (auto self = weak.lock()) {
                self->refreshFrameWaited(refresh, delivered);
            } else {
                refresh->finish(sessionError(HostStreamSessionErrorCase::invalidated));
            }
        });
}

void HostStreamSession::refreshFrameWaited(const std::shared_ptr<Refresh>& refresh,
                                           bool delivered) {
    if (!delivered) {
        refreshAttemptFailed(refresh,
                             refresh->isCancelled()
                                 ? cancelled()
                                 : sessionError(HostStreamSessionErrorCase::captureDidNotResume));
        return;
    }
    bool committed = false;
    {
        std::lock_guard lock(stateLock_);
        if (isLive()) {
            captureDisplayID_ = refresh->displayID;
            captureRestartBudget_.attempts = 0;
            shouldForceKeyFrame_ = true;
            committed = true;
        }
    }
    // The session ended during the wait, so nothing else would use the capture that was just
    // restarted.
    if (!committed) stopCaptureQuietly();
    // The transition ends before done runs, so the callback can begin another capture change.
    endTransition();
    refresh->finish(committed
                        ? std::nullopt
                        : std::optional(sessionError(HostStreamSessionErrorCase::invalidated)));
}

void HostStreamSession::refreshAttemptFailed(const std::shared_ptr<Refresh>& refresh,
                                             Failure failure) {
    stopCaptureQuietly();
    // The first failure has attempt at 1 and leads to a pause and another try. The second has it
    // at 2 and ends the refresh with that failure.
    if (refresh->isCancelled() || refresh->attempt >= 2) {
        endTransition();
        refresh->finish(std::move(failure));
        return;
    }
    timers_->postDelayed(kExplicitRestartPause, [weak = weak_from_this(), refresh] {
        auto self = weak.lock();
        if (!self) {
            refresh->finish(sessionError(HostStreamSessionErrorCase::invalidated));
            return;
        }
        // The caller may have cancelled during the pause; checking here avoids starting capture
        // again.
        if (refresh->isCancelled()) {
            self->stopCaptureQuietly();
            self->endTransition();
            refresh->finish(cancelled());
            return;
        }
        self->refreshAttempt(refresh);
    });
}

// --- Automatic restart -----------------------------------------------------

void HostStreamSession::captureStopped(std::optional<Failure> failure) {
    if (!failure) return;
    decideRestart(std::move(*failure));
}

// Decides under the lock and acts after releasing it, as report() takes the same lock. A failure
// during a transition is ignored because the transition handles its own errors, and one while a
// restart is scheduled because that restart is still to come.
void HostStreamSession::decideRestart(Failure failure) {
    enum class Outcome { ignore, report, schedule } outcome = Outcome::ignore;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(stateLock_);
        if (isLive() && !isCaptureTransitionInProgress_ && !captureRestartScheduled_) {
            if (captureRestartBudget_.attempts >= kMaximumAutomaticRestarts) {
                outcome = Outcome::report;
            } else {
                ++captureRestartBudget_.attempts;
                captureRestartScheduled_ = true;
                // The delay grows with each attempt: one step before the first restart, two before
                // the second.
                delay = kRestartDelayStep * captureRestartBudget_.attempts;
                outcome = Outcome::schedule;
            }
        }
    }
    if (outcome == Outcome::report) report(std::move(failure));
    if (outcome != Outcome::schedule) return;
    TaskHandle task = timers_->postDelayed(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runAutomaticRestart();
    });
    bool stored = false;
    {
        std::lock_guard lock(stateLock_);
        // The timer was set without the lock, so invalidate() or a transition may have withdrawn
        // the restart before its handle was stored. They could not cancel a handle they did not
        // have, so it is cancelled here.
        if (isLive() && captureRestartScheduled_) {
            captureRestartTask_ = task;
            stored = true;
        }
    }
    if (!stored) {
        task.cancel();
        report(std::move(failure));
    }
}

// Clears the restart state in any case and returns whether the session is still live, which tells
// the caller whether to keep the capture.
bool HostStreamSession::finishRestart() {
    std::lock_guard lock(stateLock_);
    captureRestartTask_ = TaskHandle{};
    captureRestartScheduled_ = false;
    if (!isLive()) return false;
    shouldForceKeyFrame_ = true;
    return true;
}

void HostStreamSession::runAutomaticRestart() {
    std::uint32_t displayID;
    int framesPerSecond;
    double scale;
    {
        std::unique_lock lock(stateLock_);
        if (!isLive() || !captureRestartScheduled_) {
            // finishRestart() takes stateLock_ itself, so the lock must be released first.
            lock.unlock();
            finishRestart();
            return;
        }
        displayID = captureDisplayID_;
        framesPerSecond = captureFramesPerSecond_;
        scale = captureScale_;
    }
    try {
        captureStart(displayID, framesPerSecond, scale);
    } catch (...) {
        Failure failure = videoStreamFailureOf(std::current_exception());
        // The scheduled flag has to be cleared before decideRestart(), which would otherwise
        // ignore the failure. The attempt count stays, so repeated failures wait longer each time
        // until the limit is reached and the failure is reported.
        if (finishRestart()) decideRestart(std::move(failure));
        return;
    }
    // The session ended while capture was starting, after stop() may already have stopped it, so
    // the new capture is stopped here.
    if (!finishRestart()) stopCaptureQuietly();
}

}  // namespace quorvel
