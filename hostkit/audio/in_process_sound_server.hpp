#pragma once

#include <mutex>
#include <set>

#include "hostkit/audio/sound_server.hpp"

namespace quorvel {

// A sound server in the process, for logic tests: sinks, playback streams,
// modules (a loaded null sink appears as a sink) and record streams whose
// fragments the test delivers. Faults are switched on by the test. Every
// completion and change is posted to the runner given at construction, as
// the real connection does.
class InProcessSoundServer final : public SoundServer {
public:
    explicit InProcessSoundServer(TaskRunner& runner);

    std::optional<SoundServerSnapshot> snapshot() const override;
    std::uint64_t addChangeHandler(std::function<void()> handler) override;
    void removeChangeHandler(std::uint64_t id) override;
    void loadModule(const std::string& name, const std::string& argument,
                    std::function<void(std::optional<std::uint32_t>, int)> done) override;
    void unloadModule(std::uint32_t index, SoundServerCompletion done) override;
    void moveSinkInput(std::uint32_t sinkInput, std::uint32_t sink,
                       SoundServerCompletion done) override;
    void setSinkMute(std::uint32_t sink, bool muted, SoundServerCompletion done) override;
    void setDefaultSink(const std::string& name, SoundServerCompletion done) override;
    void suspendSink(std::uint32_t sink, bool suspended, SoundServerCompletion done) override;
    std::unique_ptr<SoundRecordStream> openRecordStream(
        const SoundRecordStreamRequest& request, TaskRunner& runner,
        std::function<void(SoundCaptureFragment)> onFragment,
        std::function<void(int)> onFailure) override;
    std::unique_ptr<SoundPlaybackStream> openPlaybackStream(
        const SoundPlaybackStreamRequest& request, TaskRunner& runner,
        std::function<void(std::uint64_t)> onConsumed, std::function<void(int)> onFailure) override;

    // --- the test's side ---
    std::uint32_t addSink(const std::string& name, double sampleRate = 48000,
                          std::uint32_t channels = 2);
    // The user's choice of output: no completion.
    void setDefaultSink(const std::string& name) { setDefaultSink(name, {}); }
    std::uint32_t addSinkInput(std::uint32_t sink, std::uint32_t client,
                               std::optional<pid_t> processID = std::nullopt);
    void removeSinkInput(std::uint32_t index);
    void setOwnClientIndex(std::uint32_t client);
    void setSinkMutedByUser(std::uint32_t sink, bool muted);
    // For each resume of `sink` from a suspend, how many record streams its
    // monitor had then.
    std::vector<std::size_t> sinkResumes(std::uint32_t sink) const;
    // The server goes away (every stream fails, the snapshot empties) or comes back.
    void disconnect();
    void reconnect();
    void refuseModuleLoads(int error) { refuseModuleLoads_ = error; }
    void refuseDefaultSinkChanges(int error) { refuseDefaultSinkChanges_ = error; }
    void makeUnmovable(std::uint32_t sinkInput) { unmovable_.insert(sinkInput); }
    // Delivers a fragment to every open record stream of `source`.
    void deliver(const std::string& source, const SoundCaptureFragment& fragment);
    std::size_t openRecordStreamCount() const;
    // Our playback streams as the server plays them. A sink's crystal may
    // run off the host clock by `ppm`; a stream is consumed at its declared
    // rate times that sink's speed, and what is consumed sounds the sink's
    // latency later.
    struct PlaybackStreamState {
        std::uint32_t index = 0;
        std::uint32_t sink = 0;
        bool corked = true;
        std::uint32_t rate = 0;
        double volume = 0;
        std::uint64_t writtenFrames = 0;
        double consumedFrames = 0;
        // Every volume set after the open, with the runner's time.
        std::vector<std::pair<std::uint64_t, double>> volumeChanges;
        std::size_t rateChanges = 0;
    };
    void setSinkClockOffset(std::uint32_t sink, double ppm);
    std::vector<PlaybackStreamState> playbackStreams() const;
    // The frame of stream `index` sounding at the runner's now (fractional),
    // and a sample the stream was given, if still held (the last second).
    std::optional<double> frameSoundingNow(std::uint32_t index) const;
    std::optional<float> playbackSample(std::uint32_t index, std::uint64_t frame,
                                        std::uint32_t channel) const;
    // Posts each playback stream's read index, as the server's timing updates do.
    void reportPlaybackProgress();
    // Runs inside every openRecordStream call, before the stream exists: a
    // test's way to land a stop in the middle of a start.
    void setOpenRecordStreamHook(std::function<void()> hook) { openHook_ = std::move(hook); }

private:
    struct Recording;
    class Stream;
    struct Playback;
    class PlaybackStream;

    void changed();
    SoundServerSink* findSink(std::uint32_t index);
    const SoundServerSink* findSink(std::uint32_t index) const;
    // Under the lock: consumption up to the runner's now.
    void advance(Playback& playback) const;
    double sinkSpeed(std::uint32_t sink) const;

    TaskRunner& runner_;
    mutable std::mutex mutex_;
    bool connected_ = true;
    SoundServerSnapshot state_;
    std::uint32_t nextIndex_ = 0;
    int refuseModuleLoads_ = 0;
    int refuseDefaultSinkChanges_ = 0;
    std::set<std::uint32_t> unmovable_;
    SoundServerChangeHandlers changeHandlers_;
    std::function<void()> openHook_;
    std::vector<std::shared_ptr<Recording>> recordings_;
    std::vector<std::shared_ptr<Playback>> playbacks_;
    std::map<std::uint32_t, double> sinkClockOffsetPpm_;
    std::map<std::uint32_t, std::vector<std::size_t>> sinkResumes_;
};

}  // namespace quorvel
