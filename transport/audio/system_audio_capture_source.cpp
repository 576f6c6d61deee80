/*
 * Records the sound of the default output through its monitor source and turns each fragment into
 * a stamped chunk for the owner's callbacks. start() takes a new generation number and hands it to
 * the stream's two callbacks, which bring it back to handle() and handleFailure(). A start, a stop
 * and a server failure each raise the number, so a late callback from an earlier stream no longer
 * matches and is ignored. handle() checks the fragment, stamps it, reports its format or a
 * diagnostic sample, then delivers the chunk. The owner's callbacks run with the state lock
 * released, so they may call stop() or isRunning().
 */
#include "transport/audio/system_audio_capture_source.hpp"

namespace quorvel {
namespace {

constexpr std::uint32_t kFragmentFrames = 480;
// The server's "no such entity": the monitor went away while we asked.
constexpr int kSourceUnavailable = 5;

}  // namespace

std::shared_ptr<SystemAudioCaptureSource> SystemAudioCaptureSource::create(
    SoundServer& server, std::shared_ptr<TaskRunner> captureQueue, SystemAudioCaptureMode mode) {
    // The object has to be owned by a shared_ptr before start() runs, because weak_from_this()
    // yields an empty pointer otherwise and every fragment would be dropped.
    return std::shared_ptr<SystemAudioCaptureSource>(
        new SystemAudioCaptureSource(server, std::move(captureQueue), mode));
}

SystemAudioCaptureSource::SystemAudioCaptureSource(SoundServer& server,
                                                   std::shared_ptr<TaskRunner> captureQueue,
                                                   SystemAudioCaptureMode mode)
    : server_(server), captureQueue_(std::move(captureQueue)), mode_(mode) {}

SystemAudioCaptureSource::~SystemAudioCaptureSource() {
    stop();
}

// The state is claimed before anything is validated or opened, so a second start() that comes
// while the first is still opening its stream is refused. From there on, each early exit has to
// give the claim back through fail(), or isRunning() would stay true with no stream.
void SystemAudioCaptureSource::start() {
    std::uint64_t generation;
    {
        std::lock_guard lock(stateLock_);
        if (running_)
            throw SystemAudioCaptureError(SystemAudioCaptureErrorCase::captureAlreadyRunning);
        running_ = true;
        // For example, a first start takes 1, a stop makes it 2 and the next start takes 3: a
        // fragment still queued with 1 fails the comparison in handle().
        generation = ++generation_;
    }
    auto fail = [&](auto error) {
        std::lock_guard lock(stateLock_);
        // If the number has moved on, a stop or a newer start owns the state by now, and clearing
        // it here would break that newer run. The error is thrown in both cases.
        if (generation_ == generation) {
            running_ = false;
            stream_.reset();
        }
        throw error;
    };
    const auto requested = mode_.nativeMultichannelRequestedChannelCount;
    // Without a requested count the check is skipped. With one, 3 and 6 pass while 2 and 7 are
    // refused.
    if (requested && (*requested < 3 || *requested > 6)) {
        fail(SystemAudioCaptureError(SystemAudioCaptureErrorCase::invalidDiagnosticChannelCount));
    }
    const auto snapshot = server_.snapshot();
    const SoundServerSink* sink = snapshot ? snapshot->outputSink() : nullptr;
    // No server snapshot, no default sink and a sink without a monitor name all end in the same
    // error.
    if (sink == nullptr || sink->monitorSourceName.empty()) {
        fail(SystemAudioCaptureError(SystemAudioCaptureErrorCase::noDisplayAvailable));
    }
    SoundRecordStreamRequest request;
    request.sourceName = sink->monitorSourceName;
    request.streamName = "Quorvel system sound";
    request.channelCount = requested ? static_cast<std::uint32_t>(*requested) : 2;
    request.fragmentFrames = kFragmentFrames;
    // The stream is stored in this object and its callbacks are tied to the stream, so a strong
    // pointer in them would form a cycle and the destructor would not run.
    std::weak_ptr<SystemAudioCaptureSource> weak = weak_from_this();
    auto stream = server_.openRecordStream(
        request, *captureQueue_,
        [weak, generation](SoundCaptureFragment fragment) {
            if (auto self = weak.lock()) self->handle(generation, fragment);
        },
        [weak, generation](int error) {
            if (auto self = weak.lock()) self->handleFailure(generation, error);
        });
    if (!stream) fail(SoundServerError(kSourceUnavailable));
    {
        std::lock_guard lock(stateLock_);
        // A stop that came while the stream opened: this start is stale, and
        // its stream closes here instead of recording with no owner.
        if (generation_ != generation) {
            stream.reset();
            throw OperationCancelledError();
        }
        stream_ = std::move(stream);
        // Forgetting the last format makes the first fragment of each run report its format, even
        // when it equals that of the run before.
        lastReportedSourceFormat_.reset();
    }
}

// May be called at any time, also twice or before a start. The stream is moved to a local declared
// outside the locked block, so it is destroyed after the lock is released and its teardown cannot
// hold up a callback waiting for that lock.
void SystemAudioCaptureSource::stop() {
    std::unique_ptr<SoundRecordStream> stream;
    {
        std::lock_guard lock(stateLock_);
        running_ = false;
        ++generation_;
        stream = std::move(stream_);
    }
}

bool SystemAudioCaptureSource::isRunning() const {
    std::lock_guard lock(stateLock_);
    return running_;
}

std::uint64_t SystemAudioCaptureSource::malformedFragmentCount() const {
    std::lock_guard lock(stateLock_);
    return malformedFragments_;
}

void SystemAudioCaptureSource::report(const Failure& failure) {
    if (onError) onError(failure);
}

// Ends the capture as stop() does, but only for the current generation, so a failure after a stop
// is not reported. If it comes before start() has stored the stream, the raised number makes
// start() discard that stream and throw.
void SystemAudioCaptureSource::handleFailure(std::uint64_t generation, int error) {
    {
        std::lock_guard lock(stateLock_);
        if (!running_ || generation_ != generation) return;
        running_ = false;
        ++generation_;
        // The stream is released on this queue, outside its own callback.
        captureQueue_->post([stream = std::shared_ptr<SoundRecordStream>(std::move(stream_))] {});
    }
    // The server's code has no text a person could read.
    report(Failure::make("SoundServerError", error, {}, SoundServerError(error).what()));
}

void SystemAudioCaptureSource::handle(std::uint64_t generation,
                                      const SoundCaptureFragment& fragment) {
    using E = SystemAudioCaptureErrorCase;
    {
        std::lock_guard lock(stateLock_);
        // The stream test also drops a fragment that arrives before start() has stored the stream.
        // The check is made once, so a fragment already past it is processed to the end even if a
        // stop follows.
        if (!running_ || generation_ != generation || !stream_) return;
    }
    const auto frames = wholeFrameCount(fragment.format, fragment.data.size());
    if (fragment.data.empty() || !frames) {
        {
            std::lock_guard lock(stateLock_);
            ++malformedFragments_;
        }
        // A hole breaks the frame count: the next stamp re-anchors.
        if (fragment.holeBytes > 0) clock_.reset();
        report(Failure::of(E::malformedSampleBuffer));
        return;
    }
    // The view and the buffer borrow the fragment's bytes, which is enough because the conversions
    // below run before this call returns.
    const AudioBufferView view{fragment.data.data(), fragment.data.size(),
                               fragment.format.channelsPerFrame};
    const CapturedAudioBuffer buffer{fragment.format, std::nullopt,
                                     channelLabels(fragment.positions), *frames,
                                     std::span<const AudioBufferView>(&view, 1)};
    // The stamp needs the backlog in frames, and it is at least this fragment. With 4 bytes per
    // frame, 7680 queued bytes give 1920 frames; with 0 queued bytes and a fragment of 480 frames,
    // 480 is used. The inner max keeps a format with zero bytes per frame from dividing by zero.
    const auto queuedFrames = static_cast<std::int64_t>(
        fragment.queuedBytes / std::max<std::uint32_t>(fragment.format.bytesPerFrame, 1));
    const std::uint64_t stamp =
        clock_.stamp(fragment.readAtNanoseconds, fragment.sourceLatencyNanoseconds,
                     std::max(queuedFrames, *frames), *frames, fragment.format.sampleRate);

    if (!mode_.nativeMultichannelRequestedChannelCount) {
        auto telemetry = SystemAudioSampleConversion::telemetry(buffer);
        if (auto* error = std::get_if<E>(&telemetry)) {
            return report(Failure::of(*error));
        }
        auto& format = std::get<ProgramAudioSourceFormatTelemetry>(telemetry);
        bool changed = false;
        {
            // The change is noted under the lock and announced after it, since a callback that
            // called stop() here would lock the same non-recursive mutex twice.
            std::lock_guard lock(stateLock_);
            if (lastReportedSourceFormat_ != format) {
                lastReportedSourceFormat_ = format;
                changed = true;
            }
        }
        if (changed && onSourceFormat) onSourceFormat(format);
    } else {
        auto sample = SystemAudioSampleConversion::diagnosticSample(
            buffer, *mode_.nativeMultichannelRequestedChannelCount, stamp);
        if (auto* error = std::get_if<E>(&sample)) {
            return report(Failure::of(*error));
        }
        if (onNativeMultichannelDiagnosticSample) {
            onNativeMultichannelDiagnosticSample(
                std::get<NativeMultichannelDiagnosticSample>(sample));
        }
    }
    auto chunk = SystemAudioSampleConversion::chunk(buffer, stamp);
    if (auto* error = std::get_if<E>(&chunk)) {
        return report(Failure::of(*error));
    }
    const auto& captured = std::get<CapturedProgramAudioChunk>(chunk);
    // A conversion that succeeds but yields zero frames is dropped without an error.
    if (captured.frameCount >= 1 && onAudio) onAudio(captured);
}

}  // namespace quorvel
