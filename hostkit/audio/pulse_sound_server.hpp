#pragma once

#include <memory>
#include <string>

#include "hostkit/audio/sound_server.hpp"

namespace quorvel {

// The sound server through libpulse: one context on a `pa_threaded_mainloop`
// whose callbacks only copy what they are given and post it to the owner's
// runner. A subscription keeps the snapshot current, so no caller waits for a
// round trip. When the server goes away the snapshot empties and the
// connection retries every second until the server is back.
class PulseSoundServer final : public SoundServer {
public:
    // The latency each playback stream asks of its sink. A sink that runs at
    // a longer one while idle (a null sink, a timer-scheduled ALSA sink:
    // seconds) comes down to it once the stream plays.
    static constexpr std::uint32_t kPlaybackTargetMilliseconds = 20;

    // `runner` receives every completion and change; it must outlive this.
    PulseSoundServer(TaskRunner& runner, std::string applicationName);
    ~PulseSoundServer() override;
    PulseSoundServer(const PulseSoundServer&) = delete;
    PulseSoundServer& operator=(const PulseSoundServer&) = delete;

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

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel
