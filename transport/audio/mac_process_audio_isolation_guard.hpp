#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "core/audio/mac_local_output_route.hpp"
#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "core/audio/program_audio_capture_clock.hpp"
#include "core/audio/program_audio_tap_mixer.hpp"
#include "core/audio/system_audio_sample_conversion.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/failure.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/audio/sound_server.hpp"
#include "hostkit/audio/sound_server_recovery_record.hpp"

namespace quorvel {

// What an isolation holds. The tap is the record stream of the private
// sink's monitor, the aggregate device the private null sink (its index + 1),
// the excluded process the host's own client, the output the default sink's
// route device.
struct MacProcessAudioIsolationSnapshot {
    std::uint32_t tapID = 0;
    Uuid tapUUID;
    std::uint32_t aggregateDeviceID = 0;
    std::uint32_t excludedProcessObjectID = 0;
    std::uint32_t outputDeviceID = 0;
    std::uint64_t beganAtHostTimeNanoseconds = 0;
    bool operator==(const MacProcessAudioIsolationSnapshot&) const = default;
};

// The isolation's failures as values. A person reads the case's own text,
// with the server's status where the case carries one.
Failure isolationFailure(MacProcessAudioIsolationErrorCase errorCase, std::int32_t status = 0);
// A start that a stop overtook, which undid what it made. It reads as an
// unexpected error wherever it is shown; the detail says what happened.
Failure startCancelledFailure();
bool isStartCancelled(const Failure& failure);

// Keeps the computer's own speakers from playing the program a second time
// while the speaker group plays it: two private 48 kHz stereo null sinks take
// every playback stream but the host's own, and their monitors, recorded and
// mixed, are the program's sound without the host's. One of them holds the
// server's default meanwhile, so a program that starts plays there from its
// first sample; streams that play already, or that start on a sink of their
// own choosing, are moved onto the other. They differ in rewinding: a sink
// that rewinds plays a stream moved onto it at once, but its monitor loses
// the first milliseconds of a stream that starts on it; one that never
// rewinds keeps every sample of a stream that starts on it, and plays a
// stream moved onto it only once what it rendered ahead has run out. The
// default-holding sink names the user's output it stands in for
// (`kSoundServerStandInProperty`): that stays the output, where the host's
// own streams keep sounding.
//
// Every change is written to the recovery store before it is made, and every
// start first undoes what an earlier, crashed host left (from the store and
// from the isolation property on the server's sinks).
//
// The start sequence runs on `startupQueue` ("app.quorvel.audio.process-tap-
// startup"), fragments and chunks on `captureQueue` ("app.quorvel.audio.
// process-tap"); `verifyIsolation`, `stop` and `isActive` may be called from
// any thread.
class MacProcessAudioIsolationGuard final
    : public std::enable_shared_from_this<MacProcessAudioIsolationGuard> {
public:
    static constexpr const char* aggregateDeviceName = "Brelvane Program Audio Capture";
    static constexpr const char* tapName = "Brelvane Original Output Isolation";
    static constexpr const char* uuidProperty = "quorvel.isolation.uuid";

    using Result = std::variant<MacProcessAudioIsolationSnapshot, Failure>;

    static std::shared_ptr<MacProcessAudioIsolationGuard> create(
        SoundServer& server, std::shared_ptr<TaskRunner> startupQueue,
        std::shared_ptr<TaskRunner> captureQueue, const Clock& clock,
        SoundServerRecoveryStore store);
    ~MacProcessAudioIsolationGuard();
    MacProcessAudioIsolationGuard(const MacProcessAudioIsolationGuard&) = delete;
    MacProcessAudioIsolationGuard& operator=(const MacProcessAudioIsolationGuard&) = delete;

    std::function<void(const CapturedProgramAudioChunk&)> onAudio;
    std::function<void(const ProgramAudioSourceFormatTelemetry&)> onSourceFormat;
    std::function<void(const Failure&)> onError;

    // `done` runs on the startup queue with the snapshot or the failure: an
    // isolationFailure, the route inspector's MacLocalSurroundFeasibilityError,
    // or startCancelledFailure when a stop overtook the start (which then
    // undid everything it made).
    void beginAsync(std::function<void(Result)> done);
    bool verifyIsolation() const;
    void stop();
    bool isActive() const;

private:
    struct Attempt;
    struct Active {
        MacProcessAudioIsolationSnapshot snapshot;
        // The sink streams are moved onto, and its tap.
        std::uint32_t module = 0;
        std::uint32_t sink = 0;
        std::string sinkName;
        std::shared_ptr<SoundRecordStream> stream;
        // The sink new programs start on, which holds the default, and its tap.
        std::uint32_t newProgramsModule = 0;
        std::uint32_t newProgramsSink = kNoSoundServerIndex;
        std::string newProgramsSinkName;
        std::shared_ptr<SoundRecordStream> newProgramsStream;
        std::string outputSinkName;
        std::set<std::uint32_t> attemptedMoves;
        bool moveFailed = false;
        // The new programs' sink was asked to hold the default.
        bool holdsDefault = false;
    };

    MacProcessAudioIsolationGuard(SoundServer& server, std::shared_ptr<TaskRunner> startupQueue,
                                  std::shared_ptr<TaskRunner> captureQueue, const Clock& clock,
                                  SoundServerRecoveryStore store);

    void startSequence(std::function<void(Result)> done);
    void recoverLeftovers(const SoundServerSnapshot& snapshot);
    void loadSink(std::shared_ptr<Attempt> attempt, ProgramAudioTapMixer::Tap tap);
    void afterModuleLoaded(std::shared_ptr<Attempt> attempt);
    std::shared_ptr<SoundRecordStream> openTap(const Attempt& attempt,
                                               ProgramAudioTapMixer::Tap tap);
    void openTapAndMove(std::shared_ptr<Attempt> attempt);
    void awaitVerified(std::shared_ptr<Attempt> attempt);
    void finish(std::shared_ptr<Attempt> attempt);
    void abandon(std::shared_ptr<Attempt> attempt, Failure failure);
    // Moves every foreign stream not yet tried onto the moved streams' sink: the
    // attempt's, or (without one) the active isolation's of `generation`.
    void moveForeignStreams(std::shared_ptr<Attempt> attempt, const SoundServerSnapshot& snapshot,
                            std::uint64_t generation);
    void onServerChange();
    void undo(Active& state);
    // A stop came after the attempt began.
    bool isStale(const Attempt& attempt) const;
    void handleFragment(std::uint64_t generation, ProgramAudioTapMixer::Tap tap,
                        const SoundCaptureFragment& fragment);
    void handleTapFailure(std::uint64_t generation, int error);
    bool verify(const Active& state, const SoundServerSnapshot& snapshot) const;
    bool isExcluded(const SoundServerSinkInput& input, std::uint32_t ownClient) const;
    void report(const Failure& failure);

    SoundServer& server_;
    std::shared_ptr<TaskRunner> startupQueue_;
    std::shared_ptr<TaskRunner> captureQueue_;
    const Clock& clock_;
    const SoundServerRecoveryStore store_;
    std::uint64_t changeHandler_ = 0;

    mutable std::mutex stateLock_;
    std::uint64_t generation_ = 0;
    std::optional<Active> active_;
    // The start under way, which a server change may move along.
    std::shared_ptr<Attempt> attempt_;
    SoundServerRecoveryRecord record_;

    // Capture queue only. Each tap stamps on its own clock; the mixer lays
    // the new programs' tap onto the moved streams'.
    ProgramAudioCaptureClock movedClock_;
    ProgramAudioCaptureClock newProgramsClock_;
    ProgramAudioTapMixer mixer_;
    std::uint64_t stampedGeneration_ = 0;
};

}  // namespace quorvel
