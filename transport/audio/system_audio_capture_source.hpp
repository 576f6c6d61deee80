#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/audio/program_audio_capture_clock.hpp"
#include "core/audio/system_audio_sample_conversion.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/failure.hpp"
#include "hostkit/audio/sound_server.hpp"

namespace quorvel {

struct SystemAudioCaptureMode {
    // None: production stereo. Otherwise the native multichannel diagnostic
    // with this many requested channels (valid 3...6).
    std::optional<std::int64_t> nativeMultichannelRequestedChannelCount;

    static SystemAudioCaptureMode productionStereo() { return {}; }
    static SystemAudioCaptureMode nativeMultichannelDiagnostic(std::int64_t channels) {
        return {channels};
    }
    bool operator==(const SystemAudioCaptureMode&) const = default;
};

// The entry of the road of the computer's sound: records the default sink's
// monitor (48 kHz s16le, fragments of 480 frames) and turns each fragment
// into a `CapturedProgramAudioChunk` stamped on the host's uptime clock. It
// hears the host's own output too, so host flows that play locally never
// start it. Fragments, chunks and their callbacks run on `captureQueue`
// ("app.quorvel.audio.capture"); `start` and `stop` may run anywhere and
// touch shared state only under the state lock.
class SystemAudioCaptureSource final
    : public std::enable_shared_from_this<SystemAudioCaptureSource> {
public:
    static std::shared_ptr<SystemAudioCaptureSource> create(
        SoundServer& server, std::shared_ptr<TaskRunner> captureQueue, SystemAudioCaptureMode mode);
    ~SystemAudioCaptureSource();
    SystemAudioCaptureSource(const SystemAudioCaptureSource&) = delete;
    SystemAudioCaptureSource& operator=(const SystemAudioCaptureSource&) = delete;

    // Set before starting; read at the moment of use.
    std::function<void(const CapturedProgramAudioChunk&)> onAudio;
    std::function<void(const ProgramAudioSourceFormatTelemetry&)> onSourceFormat;
    std::function<void(const NativeMultichannelDiagnosticSample&)>
        onNativeMultichannelDiagnosticSample;
    // A fragment the capture could not read (a SystemAudioCaptureError case), or
    // the server's end of the recording (a SoundServerError of its code), which
    // also ends the capture.
    std::function<void(const Failure&)> onError;

    // Throws SystemAudioCaptureError (`captureAlreadyRunning`,
    // `invalidDiagnosticChannelCount`, `noDisplayAvailable` without a server
    // or a default sink), SoundServerError, or OperationCancelledError when a
    // stop overtook the start (nothing is left recording).
    void start();
    void stop();

    bool isRunning() const;
    // Fragments dropped as malformed (holes, partial frames).
    std::uint64_t malformedFragmentCount() const;

private:
    SystemAudioCaptureSource(SoundServer& server, std::shared_ptr<TaskRunner> captureQueue,
                             SystemAudioCaptureMode mode);
    void handle(std::uint64_t generation, const SoundCaptureFragment& fragment);
    void handleFailure(std::uint64_t generation, int error);
    void report(const Failure& failure);

    SoundServer& server_;
    std::shared_ptr<TaskRunner> captureQueue_;
    const SystemAudioCaptureMode mode_;

    mutable std::mutex stateLock_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::unique_ptr<SoundRecordStream> stream_;
    std::optional<ProgramAudioSourceFormatTelemetry> lastReportedSourceFormat_;
    std::uint64_t malformedFragments_ = 0;

    // Capture queue only.
    ProgramAudioCaptureClock clock_;
};

}  // namespace quorvel
