/*
 * Plays captured program audio on the default output so that each chunk sounds at its presentation
 * time. start() checks the route and opens a stereo stream; the first scheduled chunk is preceded
 * by silence up to its time, and later ones are appended while their lateness steers the stream's
 * rate or, when it stays large, shifts the audio. State lives on the queue: start() and
 * stopImmediately() wait for it, while schedule(), setVolume() and stop() only post. Generation
 * values let late stream callbacks and ramp steps recognise that they no longer apply.
 */
#include "transport/audio/mac_local_surround_playback_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/runtime/run_synchronously.hpp"

namespace quorvel {
namespace {

using E = MacLocalSurroundPlaybackErrorCase;
namespace Limits = MacLocalSurroundPlaybackLimits;

[[noreturn]] void fail(E error) {
    throw MacLocalSurroundPlaybackError(error);
}

// Keeps the sign, so a negative time gives negative frames: 10 ms at 48,000 Hz is 480 frames, and
// -10 ms is -480.
std::int64_t framesIn(std::int64_t nanoseconds, double rate) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(nanoseconds) * rate / 1e9));
}

}  // namespace

// What belongs to one open stream. It is replaced as a whole by a start and dropped as a whole by
// teardown(), so no count or clock state leaks into the next stream.
struct MacLocalSurroundPlaybackEngine::Running {
    std::unique_ptr<SoundPlaybackStream> stream;
    double nominalRate = 48000;
    float volume = 1;
    // Frames handed to the stream, silence included; less consumedFrames, this gives the queued
    // depth.
    std::uint64_t writtenFrames = 0;
    std::uint64_t consumedFrames = 0;
    std::uint64_t settledAt = 0;
    // Far readings in a row; one near reading sets it back to zero.
    int farReadings = 0;
    MacLocalPlaybackRateFollower follower;
    MacLocalSurroundClockDiagnostics diagnostics;
    // Kept between chunks so that its memory can be used again.
    std::vector<float> scratch;
};

std::shared_ptr<MacLocalSurroundPlaybackEngine> MacLocalSurroundPlaybackEngine::create(
    SoundServer& server, std::shared_ptr<TaskRunner> queue) {
    return std::shared_ptr<MacLocalSurroundPlaybackEngine>(
        new MacLocalSurroundPlaybackEngine(server, std::move(queue)));
}

MacLocalSurroundPlaybackEngine::MacLocalSurroundPlaybackEngine(SoundServer& server,
                                                               std::shared_ptr<TaskRunner> queue)
    : server_(server),
      queue_(std::move(queue)),
      inspector_(server),
      stopGeneration_(Uuid::random()) {}

MacLocalSurroundPlaybackEngine::~MacLocalSurroundPlaybackEngine() = default;

void MacLocalSurroundPlaybackEngine::post(
    std::function<void(MacLocalSurroundPlaybackEngine&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

void MacLocalSurroundPlaybackEngine::report(E error) {
    if (onError) onError(MacLocalSurroundPlaybackError(error));
}

MacLocalOutputRouteSnapshot MacLocalSurroundPlaybackEngine::start(
    const MacLocalSurroundPlaybackConfiguration& configuration,
    const MacProcessAudioIsolationSnapshot& isolation) {
    // The caller waits for the result, so the lambda may hold its arguments by reference.
    return runSynchronously(*queue_, "engine's queue",
                            [&] { return startOnQueue(configuration, isolation); });
}

MacLocalOutputRouteSnapshot MacLocalSurroundPlaybackEngine::checkedRoute(
    std::uint32_t expectedDeviceID) const {
    MacLocalOutputRouteSnapshot route;
    try {
        route = inspector_.currentRoute(queue_->now());
    } catch (const MacLocalSurroundFeasibilityError&) {
        fail(E::outputRouteChanged);
    }
    if (route.deviceID != expectedDeviceID) fail(E::outputRouteChanged);
    return route;
}

MacLocalOutputRouteSnapshot MacLocalSurroundPlaybackEngine::startOnQueue(
    const MacLocalSurroundPlaybackConfiguration& configuration,
    const MacProcessAudioIsolationSnapshot& isolation) {
    configuration.validate();
    // A repeated start for the running session opens nothing and returns the route read afresh;
    // another session must wait until this one is torn down.
    if (configuration_) {
        if (configuration_->sessionID != configuration.sessionID) fail(E::sessionAlreadyRunning);
        return checkedRoute(configuration_->expectedOutputDeviceID);
    }
    // The isolation must have been made for the same device that is about to play.
    if (isolation.outputDeviceID != configuration.expectedOutputDeviceID) {
        fail(E::outputRouteChanged);
    }
    const MacLocalOutputRouteSnapshot route = checkedRoute(configuration.expectedOutputDeviceID);
    // A difference below 1 Hz passes: 47,999.5 matches 48,000, while 44,100 doesn't. Two channels
    // are needed because the stream is stereo.
    if (std::fabs(route.sampleRate - configuration.sampleRate) >= 1 ||
        route.outputChannelCount < 2) {
        fail(E::audioEngineUnavailable);
    }

    // Built aside and stored only once the stream is open, so a failed start leaves the engine
    // stopped.
    auto running = std::make_unique<Running>();
    const auto rate = static_cast<std::uint32_t>(std::lround(configuration.sampleRate));
    running->nominalRate = rate;
    running->follower = MacLocalPlaybackRateFollower(rate);
    running->volume = static_cast<float>(configuration.volume);
    running->diagnostics.streamRate = rate;
    SoundPlaybackStreamRequest request;
    request.sink = MacLocalOutputRouteInspector::sinkIndex(route);
    request.streamName = streamName;
    request.sampleRate = rate;
    request.channelCount = 2;
    request.volume = running->volume;
    // The callbacks carry this number, and those of an earlier stream no longer match it.
    const std::uint64_t generation = ++streamGeneration_;
    running->stream = server_.openPlaybackStream(
        request, *queue_,
        [weak = weak_from_this(), generation](std::uint64_t frames) {
            if (auto self = weak.lock()) self->consumed(generation, frames);
        },
        [weak = weak_from_this(), generation](int error) {
            if (auto self = weak.lock()) self->streamFailed(generation, error);
        });
    if (!running->stream) fail(E::audioEngineUnavailable);

    configuration_ = configuration;
    route_ = route;
    running_ = std::move(running);
    playbackStarted_ = false;
    scheduledFrameDepth_ = 0;
    maximumScheduleLatenessMilliseconds_ = 0;
    startupFadeFramesRemaining_ = Limits::startupFadeFrames;
    // Ramp steps still waiting from an earlier stop() compare this value, so they can't fade or
    // end the new stream.
    stopGeneration_ = Uuid::random();
    publishHealth();
    return route;
}

void MacLocalSurroundPlaybackEngine::schedule(const CapturedProgramAudioChunk& chunk,
                                              const Uuid& sessionID,
                                              std::uint64_t presentationHostTimeNanoseconds) {
    // The chunk is captured by value because the task outlives the call. The caller has gone on by
    // then, so errors go to onError.
    post([chunk, sessionID, presentationHostTimeNanoseconds](MacLocalSurroundPlaybackEngine& self) {
        try {
            self.scheduleOnQueue(chunk, sessionID, presentationHostTimeNanoseconds);
        } catch (const MacLocalSurroundPlaybackError& error) {
            self.report(error.errorCase());
        }
    });
}

void MacLocalSurroundPlaybackEngine::scheduleOnQueue(const CapturedProgramAudioChunk& chunk,
                                                     const Uuid& sessionID,
                                                     std::uint64_t presentation) {
    if (!configuration_ || configuration_->sessionID != sessionID || !running_) {
        fail(E::sessionMismatch);
    }
    // Read again for every chunk, since the default output can change during a session.
    const MacLocalOutputRouteSnapshot fresh = checkedRoute(configuration_->expectedOutputDeviceID);
    if (!route_ || route_->deviceID != fresh.deviceID ||
        std::fabs(fresh.sampleRate - configuration_->sampleRate) >= 1) {
        fail(E::outputRouteChanged);
    }

    Running& running = *running_;
    // The position may be newer than the last consumed() callback or older; taking the larger
    // keeps the count from going back.
    running.consumedFrames =
        std::max(running.consumedFrames, running.stream->position().consumedFrames);
    // With 4,800 frames written and 3,840 consumed, 960 are queued. The next line keeps the depth
    // at zero when the consumed count is ahead.
    scheduledFrameDepth_ = static_cast<std::int64_t>(running.writtenFrames) -
                           static_cast<std::int64_t>(running.consumedFrames);
    scheduledFrameDepth_ = std::max<std::int64_t>(scheduledFrameDepth_, 0);
    const std::int64_t n = chunk.frameCount;
    if (n < 1 || scheduledFrameDepth_ + n > Limits::maximumScheduledFrames) {
        // A full queue takes precedence over a bad frame count; a negative count is taken as zero
        // so that it can't hide an overflow.
        fail(scheduledFrameDepth_ + std::max<std::int64_t>(n, 0) > Limits::maximumScheduledFrames
                 ? E::outputQueueOverflow
                 : E::invalidPCM);
    }
    const ByteView pcm = chunk.bytes();
    // Input has four bytes per frame; the scratch buffer takes two floats per frame.
    if (pcm.size() != static_cast<std::size_t>(n) * 4) fail(E::invalidPCM);

    running.scratch.resize(static_cast<std::size_t>(n) * 2);
    const DistributedSpeakerChannelMix& mix = configuration_->channelMix;
    foldIntoLocalChannel(pcm, n, static_cast<float>(mix.leftGain),
                         static_cast<float>(mix.rightGain), startupFadeFramesRemaining_,
                         running.scratch);

    const std::uint64_t now = queue_->now();
    if (!playbackStarted_) {
        // The first chunk can't be placed in the past. This check also keeps the unsigned
        // `presentation - now` in startPlayback() from wrapping.
        if (now >= presentation) fail(E::presentationDeadlineMissed);
        startPlayback(running.scratch, presentation, now);
    } else {
        // Once playing, a late chunk isn't refused: its lateness goes into the health report and
        // appendPlayback() decides how to place it.
        if (now > presentation) {
            maximumScheduleLatenessMilliseconds_ =
                std::max(maximumScheduleLatenessMilliseconds_,
                         static_cast<double>(now - presentation) / 1e6);
        }
        appendPlayback(running.scratch, presentation, now);
    }
    publishHealth();
}

bool MacLocalSurroundPlaybackEngine::write(std::span<const float> frames) {
    // Empty input counts as success, so callers can pass zero frames of silence without a special
    // case.
    if (frames.empty()) return true;
    if (running_->stream->write(frames) != 0) {
        // Reported instead of thrown, with the counts left as they were, because these frames
        // never entered the queue.
        report(E::audioEngineUnavailable);
        return false;
    }
    running_->writtenFrames += frames.size() / 2;
    scheduledFrameDepth_ += static_cast<std::int64_t>(frames.size() / 2);
    return true;
}

void MacLocalSurroundPlaybackEngine::startPlayback(std::span<const float> frames,
                                                   std::uint64_t presentation, std::uint64_t now) {
    Running& running = *running_;
    const SoundPlaybackPosition position = running.stream->position();
    const std::int64_t latency = position.latencyNanoseconds.value_or(
        std::llround(route_->outputLatencyMilliseconds() * 1e6));
    // Silence covers the wait that the latency doesn't. A chunk due in 100 ms with 30 ms latency
    // needs 70 ms, or 3,360 frames at 48,000 Hz; a negative lead needs none.
    const std::int64_t lead = static_cast<std::int64_t>(presentation - now) - latency;
    const std::int64_t silence = std::max<std::int64_t>(framesIn(lead, running.nominalRate), 0);
    const auto total = static_cast<std::int64_t>(frames.size() / 2) + silence;
    // Tested before the first write, so an overflow leaves nothing half queued.
    if (scheduledFrameDepth_ + total > Limits::maximumScheduledFrames) {
        fail(E::outputQueueOverflow);
    }
    const std::vector<float> zeros(static_cast<std::size_t>(silence) * 2, 0.0f);
    // Silence goes first to push the chunk to its time, and the stream is uncorked only when both
    // are in.
    if (!write(zeros) || !write(frames)) return;
    running.stream->setCorked(false);
    running.settledAt = presentation + Limits::settlingNanoseconds;
    playbackStarted_ = true;
}

void MacLocalSurroundPlaybackEngine::appendPlayback(std::span<const float> frames,
                                                    std::uint64_t presentation, std::uint64_t now) {
    Running& running = *running_;
    const SoundPlaybackPosition position = running.stream->position();
    // Without a latency reading the chunk's place can't be judged, so it is appended with no
    // correction.
    if (!position.latencyNanoseconds) {
        write(frames);
        return;
    }
    // When this chunk's first frame will sound, against when it should.
    const std::int64_t lateness =
        static_cast<std::int64_t>(position.measuredAtNanoseconds - presentation) +
        *position.latencyNanoseconds;
    // Positive is late and negative early. Measured at 1,000 ms for a chunk due at 1,040 ms, a
    // latency of 45 ms gives 5 ms late. The unsigned difference may wrap, and the signed cast
    // turns it back into a negative number.
    running.diagnostics.lastLatenessMilliseconds = static_cast<double>(lateness) / 1e6;
    // Where the first chunk lands is a guess made before the server played
    // anything; while the stream settles, smaller errors re-anchor too.
    const bool settling = now < running.settledAt;
    const std::int64_t threshold = settling ? Limits::settlingReanchorThresholdNanoseconds
                                            : Limits::reanchorThresholdNanoseconds;
    // The server's timing reports move in steps; one far reading is an
    // outlier, several in a row are a gap or an overlap.
    if (std::llabs(lateness) <= threshold) {
        running.farReadings = 0;
    } else {
        ++running.farReadings;
    }
    if (running.farReadings < Limits::reanchorAfterReadings) {
        // Only near readings reach the follower; a far one that hasn't repeated often enough would
        // pull the rate on the strength of an outlier.
        if (running.farReadings == 0) {
            const std::uint32_t rate = running.follower.update(lateness, now);
            // The stream is told only when the rate differs from the one in use.
            if (rate != running.diagnostics.streamRate) {
                running.stream->setSampleRate(rate);
                running.diagnostics.streamRate = rate;
            }
        }
        write(frames);
        return;
    }
    running.farReadings = 0;
    ++running.diagnostics.reanchorCount;
    // The shift below corrects the offset in one step; a follower that still held it would correct
    // it again through the rate.
    running.follower.forgetOffset();
    // At 48,000 Hz, 10 ms late gives a shift of 480 and drops that many frames; 10 ms early gives
    // -480 and adds as much silence.
    const std::int64_t shift = framesIn(lateness, running.nominalRate);
    const auto n = static_cast<std::int64_t>(frames.size() / 2);
    if (shift < 0) {
        // The shift is negative here, so subtracting it adds the silence to the total.
        if (scheduledFrameDepth_ + n - shift > Limits::maximumScheduledFrames) {
            fail(E::outputQueueOverflow);
        }
        const std::vector<float> zeros(static_cast<std::size_t>(-shift) * 2, 0.0f);
        if (write(zeros)) write(frames);
    } else if (shift < n) {
        write(frames.subspan(static_cast<std::size_t>(shift) * 2));
    }
}

void MacLocalSurroundPlaybackEngine::setVolume(double volume, const Uuid& sessionID) {
    post([volume, sessionID](MacLocalSurroundPlaybackEngine& self) {
        // Values outside 0 to 1, or not finite, are ignored without an error, as is a call for
        // another session.
        if (!std::isfinite(volume) || volume < 0 || volume > 1) return;
        if (!self.configuration_ || self.configuration_->sessionID != sessionID) return;
        self.configuration_->volume = volume;
        if (self.running_) self.applyVolume(static_cast<float>(volume));
    });
}

void MacLocalSurroundPlaybackEngine::applyVolume(float volume) {
    // Stored as well as set, because stop() starts its ramp from this value. The caller makes sure
    // that running_ exists.
    running_->volume = volume;
    running_->stream->setVolume(volume);
}

void MacLocalSurroundPlaybackEngine::stop() {
    post([](MacLocalSurroundPlaybackEngine& self) {
        // With nothing playing there is nothing to fade, so the state is cleared at once.
        if (!self.running_ || !self.configuration_) {
            self.teardown();
            return;
        }
        const Uuid generation = Uuid::random();
        // A second stop() outdates the steps of the first and fades from the volume reached so
        // far.
        self.stopGeneration_ = generation;
        const float from = self.running_->volume;
        // All steps are posted now, step k after k intervals, so none depends on the one before it
        // having run.
        for (int k = 1; k <= Limits::stopRampSteps; ++k) {
            self.queue_->postDelayed(std::chrono::nanoseconds(Limits::stopRampStepNanoseconds * k),
                                     [weak = self.weak_from_this(), generation, from, k] {
                                         if (auto engine = weak.lock())
                                             engine->rampStep(generation, from, k);
                                     });
        }
    });
}

void MacLocalSurroundPlaybackEngine::rampStep(const Uuid& generation, float from, int step) {
    if (stopGeneration_ != generation || !running_) return;
    constexpr int steps = Limits::stopRampSteps;
    // Falls in a straight line from the starting volume: from 0.8 it is 0.4 halfway through the
    // steps and 0 at the last, when the stream is closed in silence.
    applyVolume(from * static_cast<float>(steps - step) / static_cast<float>(steps));
    if (step == steps) teardown();
}

void MacLocalSurroundPlaybackEngine::stopImmediately() {
    runSynchronously(*queue_, "engine's queue", [this] {
        // Outdates waiting ramp steps before the teardown. The call returns once the stream is
        // gone, so capturing `this` is enough.
        stopGeneration_ = Uuid::random();
        teardown();
    });
}

MacLocalSurroundClockDiagnostics MacLocalSurroundPlaybackEngine::clockDiagnostics() {
    return runSynchronously(*queue_, "engine's queue", [this] {
        return running_ ? running_->diagnostics : MacLocalSurroundClockDiagnostics{};
    });
}

void MacLocalSurroundPlaybackEngine::consumed(std::uint64_t generation, std::uint64_t frames) {
    if (generation != streamGeneration_ || !running_) return;
    // `frames` is the stream's running total, not the amount since the last call, so it is
    // compared and not added.
    running_->consumedFrames = std::max(running_->consumedFrames, frames);
    scheduledFrameDepth_ =
        std::max<std::int64_t>(static_cast<std::int64_t>(running_->writtenFrames) -
                                   static_cast<std::int64_t>(running_->consumedFrames),
                               0);
    publishHealth();
}

void MacLocalSurroundPlaybackEngine::streamFailed(std::uint64_t generation, int) {
    if (generation != streamGeneration_ || !running_) return;
    // Only reports: the stream and the session stay in place until a stop tears them down.
    report(E::audioEngineUnavailable);
}

void MacLocalSurroundPlaybackEngine::teardown() {
    running_.reset();
    // Raised so that callbacks still queued from the dropped stream can't match a later one.
    ++streamGeneration_;
    configuration_.reset();
    route_.reset();
    playbackStarted_ = false;
    scheduledFrameDepth_ = 0;
    maximumScheduleLatenessMilliseconds_ = 0;
    startupFadeFramesRemaining_ = 0;
}

void MacLocalSurroundPlaybackEngine::publishHealth() {
    // Health needs a session and a route, so nothing is published after a teardown.
    if (!configuration_ || !route_ || !onHealth) return;
    onHealth({configuration_->sessionID, route_->outputLatencyMilliseconds(),
              static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                  scheduledFrameDepth_, 0, std::numeric_limits<std::uint32_t>::max())),
              maximumScheduleLatenessMilliseconds_});
}

}  // namespace quorvel
