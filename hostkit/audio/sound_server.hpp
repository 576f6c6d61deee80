#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audio/system_audio_sample_conversion.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

class TaskRunner;

// A call the sound server refused, with the server's error code.
class SoundServerError : public std::exception {
public:
    explicit SoundServerError(int code);
    int code() const { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int code_;
    std::string text_;
};

// A start that a stop overtook: it undid what it made.
class OperationCancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled by a stop"; }
};

// The change handlers of one connection; any thread.
class SoundServerChangeHandlers {
public:
    std::uint64_t add(std::function<void()> handler);
    void remove(std::uint64_t id);
    // Posts every handler to `runner`.
    void notify(TaskRunner& runner) const;

private:
    mutable std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::function<void()>> handlers_;
};

inline constexpr std::uint32_t kNoSoundServerIndex = 0xFFFFFFFFu;

struct SoundServerSink {
    std::uint32_t index = kNoSoundServerIndex;
    std::string name;
    std::string description;
    std::string monitorSourceName;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    std::uint64_t latencyMicroseconds = 0;
    std::uint64_t configuredLatencyMicroseconds = 0;
    bool isMuted = false;
    bool isSuspended = false;
    std::uint32_t ownerModule = kNoSoundServerIndex;
    std::map<std::string, std::string> properties;
    bool operator==(const SoundServerSink&) const = default;
};

// A playback stream of some client.
struct SoundServerSinkInput {
    std::uint32_t index = kNoSoundServerIndex;
    std::uint32_t sink = kNoSoundServerIndex;
    std::uint32_t client = kNoSoundServerIndex;
    std::optional<pid_t> processID;
    std::string name;
    bool operator==(const SoundServerSinkInput&) const = default;
};

struct SoundServerModule {
    std::uint32_t index = kNoSoundServerIndex;
    std::string name;
    std::string argument;
    bool operator==(const SoundServerModule&) const = default;
};

// A record stream of some client (the isolation's tap among them).
struct SoundServerSourceOutput {
    std::uint32_t index = kNoSoundServerIndex;
    std::uint32_t client = kNoSoundServerIndex;
    std::string name;
    bool operator==(const SoundServerSourceOutput&) const = default;
};

// The property by which a sink of ours that holds the server's default for a
// while names the sink it holds it for: the user's output, which stays the
// output the computer's own speakers are.
inline constexpr const char* kSoundServerStandInProperty = "quorvel.stands_in_for";

// What the server holds, as the connection's subscription keeps it current.
struct SoundServerSnapshot {
    std::string defaultSinkName;
    std::uint32_t ownClientIndex = kNoSoundServerIndex;
    std::vector<SoundServerSink> sinks;
    std::vector<SoundServerSinkInput> sinkInputs;
    std::vector<SoundServerModule> modules;
    std::vector<SoundServerSourceOutput> sourceOutputs;

    const SoundServerSink* defaultSink() const;
    // The user's output: the default sink, or the sink a default of ours
    // stands in for.
    const SoundServerSink* outputSink() const;
    const SoundServerSink* sink(std::uint32_t index) const;
    const SoundServerSink* sinkNamed(const std::string& name) const;
    bool operator==(const SoundServerSnapshot&) const = default;
};

// One fragment read from a record stream, copied out of the server's buffer.
struct SoundCaptureFragment {
    AudioStreamFormat format;
    std::vector<AudioChannelPosition> positions;
    // Empty with `holeBytes` > 0 when the server lost audio.
    Bytes data;
    std::size_t holeBytes = 0;
    std::uint64_t readAtNanoseconds = 0;
    std::uint64_t sourceLatencyNanoseconds = 0;
    // Bytes waiting in the stream's buffer when it was read, this fragment's included.
    std::size_t queuedBytes = 0;
};

struct SoundRecordStreamRequest {
    std::string sourceName;
    std::string streamName;
    std::uint32_t sampleRate = 48000;
    std::uint32_t channelCount = 2;
    std::uint32_t fragmentFrames = 480;
    std::map<std::string, std::string> properties;
};

class SoundRecordStream {
public:
    virtual ~SoundRecordStream() = default;
    // The server's index of the stream once it records, or none.
    virtual std::optional<std::uint32_t> index() const = 0;
};

// A playback stream of our own on one sink: 32-bit float interleaved frames,
// created corked, so the caller decides when its first frame starts.
struct SoundPlaybackStreamRequest {
    std::uint32_t sink = kNoSoundServerIndex;
    std::string streamName;
    std::uint32_t sampleRate = 48000;
    std::uint32_t channelCount = 2;
    // Linear amplitude, 0...1, as the sink input's volume.
    double volume = 1;
    std::map<std::string, std::string> properties;
};

// Where a playback stream stands. Frames count in the stream's own frames
// since it was opened; instants are host uptime nanoseconds.
struct SoundPlaybackPosition {
    std::uint64_t writtenFrames = 0;
    // The server's read index: frames it has taken from the stream's buffer.
    std::uint64_t consumedFrames = 0;
    // How long until a frame written now sounds (what is queued plus the
    // sink's own latency); none until the server has reported its timing.
    std::optional<std::int64_t> latencyNanoseconds;
    std::uint64_t measuredAtNanoseconds = 0;
};

class SoundPlaybackStream {
public:
    virtual ~SoundPlaybackStream() = default;
    // The server's index of the stream (its sink input) once it plays, or none.
    virtual std::optional<std::uint32_t> index() const = 0;
    // Appends whole frames after what is queued; 0 or the server's error code.
    virtual int write(std::span<const float> interleavedFrames) = 0;
    virtual void setCorked(bool corked) = 0;
    // The sink input's volume, so it reaches audio already queued.
    virtual void setVolume(double linear) = 0;
    // The rate the stream's frames are resampled from: a little above the
    // nominal rate plays them faster. How a stream follows a sink whose
    // crystal runs off the host's clock.
    virtual void setSampleRate(std::uint32_t rate) = 0;
    virtual SoundPlaybackPosition position() const = 0;
};

// Result of a server call: 0 or the server's error code.
using SoundServerCompletion = std::function<void(int error)>;

// One connection to the sound server (PulseAudio, or PipeWire's pulse
// server). Calls may come from any thread; every completion and change
// notification is posted to the runner the connection was made with and
// never runs on the server's own thread. The connection comes back by
// itself when the server returns.
class SoundServer {
public:
    virtual ~SoundServer() = default;

    // None while disconnected.
    virtual std::optional<SoundServerSnapshot> snapshot() const = 0;
    // Each handler is posted to the connection's runner after every change
    // the subscription saw, and on connect and disconnect.
    virtual std::uint64_t addChangeHandler(std::function<void()> handler) = 0;
    virtual void removeChangeHandler(std::uint64_t id) = 0;

    virtual void loadModule(
        const std::string& name, const std::string& argument,
        std::function<void(std::optional<std::uint32_t> index, int error)> done) = 0;
    virtual void unloadModule(std::uint32_t index, SoundServerCompletion done) = 0;
    virtual void moveSinkInput(std::uint32_t sinkInput, std::uint32_t sink,
                               SoundServerCompletion done) = 0;
    virtual void setSinkMute(std::uint32_t sink, bool muted, SoundServerCompletion done) = 0;
    // Makes the sink named `name` the one new streams play on. The server
    // moves the streams that follow the default along with it.
    virtual void setDefaultSink(const std::string& name, SoundServerCompletion done) = 0;
    // Suspending and resuming a sink restarts its clock at the present: a
    // timer-scheduled sink (a null sink) that rendered seconds ahead while
    // idle renders again at once, at the latency its streams ask now.
    virtual void suspendSink(std::uint32_t sink, bool suspended, SoundServerCompletion done) = 0;

    // Fragments and the failure go to `runner`, in order.
    virtual std::unique_ptr<SoundRecordStream> openRecordStream(
        const SoundRecordStreamRequest& request, TaskRunner& runner,
        std::function<void(SoundCaptureFragment)> onFragment,
        std::function<void(int error)> onFailure) = 0;

    // `onConsumed` (the read index, whenever the server reports it moved)
    // and the failure go to `runner`, in order. None when the server
    // refused at once (the failure is posted too).
    virtual std::unique_ptr<SoundPlaybackStream> openPlaybackStream(
        const SoundPlaybackStreamRequest& request, TaskRunner& runner,
        std::function<void(std::uint64_t consumedFrames)> onConsumed,
        std::function<void(int error)> onFailure) = 0;
};

}  // namespace quorvel
