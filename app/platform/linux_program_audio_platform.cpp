/*
 * Builds the set of audio parts that the controller works with and ties them to one sound-server
 * connection. Parts owns the connection with the guard, the route inspector and the playback
 * engine that use it; thin adapters present the guard and the engine through the controller's
 * interfaces. Calls go down through the adapters, while captured sound, errors and health reports
 * come back up through callbacks. The adapters have to be released before the connection, which
 * the destructor sees to.
 */
#include "app/platform/linux_program_audio_platform.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hostkit/audio/pulse_sound_server.hpp"
#include "hostkit/audio/sound_server_recovery_record.hpp"
#include "transport/audio/framed_program_audio_sender.hpp"
#include "transport/audio/mac_local_output_route_inspector.hpp"
#include "transport/audio/mac_local_surround_playback_engine.hpp"
#include "transport/audio/program_audio_datagram_sender.hpp"
#include "transport/audio/udp_program_audio_datagram_sink.hpp"
#include "transport/paths/transport_parameters.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"
#include "transport/video/framed_video_connection.hpp"

namespace quorvel {
namespace {

// The guard as the controller sees it; its reports go to the controller's
// callbacks, installed once before any start.
class GuardIsolation final : public ProgramAudioIsolation {
public:
    // The lambdas look up this object's callbacks at each report, so the controller can install
    // them after construction; a report with no callback installed is dropped. They hold a bare
    // `this`, which is why the destructor has to clear them.
    explicit GuardIsolation(std::shared_ptr<MacProcessAudioIsolationGuard> guard)
        : guard_(std::move(guard)) {
        guard_->onAudio = [this](const CapturedProgramAudioChunk& chunk) {
            if (onAudio) onAudio(chunk);
        };
        guard_->onSourceFormat = [this](const ProgramAudioSourceFormatTelemetry& telemetry) {
            if (onSourceFormat) onSourceFormat(telemetry);
        };
        guard_->onError = [this](const Failure& failure) {
            if (onError) onError(failure);
        };
    }
    // Parts shares the guard, so it can outlive this adapter. Clearing the three callbacks leaves
    // none pointing at a destroyed object.
    ~GuardIsolation() override {
        guard_->stop();
        guard_->onAudio = nullptr;
        guard_->onSourceFormat = nullptr;
        guard_->onError = nullptr;
    }

    void beginAsync(std::function<void(Result)> done) override {
        guard_->beginAsync(std::move(done));
    }
    bool verifyIsolation() const override { return guard_->verifyIsolation(); }
    void stop() override { guard_->stop(); }
    bool isActive() const override { return guard_->isActive(); }

private:
    std::shared_ptr<MacProcessAudioIsolationGuard> guard_;
};

// The computer's own speakers as the controller drives them: the playback
// engine on the sound server, its reports handed on to the controller's
// callbacks, installed once before any start.
class EngineLocalChannel final : public MacLocalChannel {
public:
    // Works as GuardIsolation does, with bare `this` captures that the destructor clears. The
    // engine's own error type is wrapped in a Failure, the form the controller's callback takes.
    explicit EngineLocalChannel(std::shared_ptr<MacLocalSurroundPlaybackEngine> engine)
        : engine_(std::move(engine)) {
        engine_->onError = [this](const MacLocalSurroundPlaybackError& error) {
            if (onError) onError(Failure::of(error));
        };
        engine_->onHealth = [this](const MacLocalSurroundPlaybackHealth& health) {
            if (onHealth) onHealth(health);
        };
    }
    // Teardown uses stopImmediately() rather than stop(), then detaches the callbacks, since Parts
    // still holds the engine.
    ~EngineLocalChannel() override {
        engine_->stopImmediately();
        engine_->onError = nullptr;
        engine_->onHealth = nullptr;
    }

    void start(const MacLocalSurroundPlaybackConfiguration& configuration,
               const MacProcessAudioIsolationSnapshot& isolation) override {
        engine_->start(configuration, isolation);
    }
    void stop() override { engine_->stop(); }
    void stopImmediately() override { engine_->stopImmediately(); }
    void setVolume(double volume, const Uuid& sessionID) override {
        engine_->setVolume(volume, sessionID);
    }
    void schedule(const CapturedProgramAudioChunk& chunk, const Uuid& sessionID,
                  std::uint64_t presentationHostTimeNanoseconds) override {
        engine_->schedule(chunk, sessionID, presentationHostTimeNanoseconds);
    }

private:
    std::shared_ptr<MacLocalSurroundPlaybackEngine> engine_;
};

// Gives each sender a queue from its own makeQueue call. The factory keeps only a reference to the
// runtime, so it must not be used after `io` is gone.
class LinuxProgramAudioSenderFactory final : public ProgramAudioSenderFactory {
public:
    explicit LinuxProgramAudioSenderFactory(IoRuntime& io) : io_(io) {}

    // The policy and the required interface shape the socket parameters, while the redundant copy
    // delay goes to the sender unchanged, unset included.
    std::shared_ptr<ProgramAudioPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface,
        std::optional<std::uint64_t> redundantCopyDelayMilliseconds) override {
        auto sink = std::make_shared<UdpProgramAudioDatagramSink>(
            io_.context(), host, port,
            TransportParameters::interactiveVoiceUDP(policy, requiredInterface));
        return ProgramAudioDatagramSender::create(io_.makeQueue("app.quorvel.audio.sender"), sink,
                                                  redundantCopyDelayMilliseconds);
    }
    // The tunnel is moved into the connection, so the caller gives it up with this call.
    std::shared_ptr<ProgramAudioPacketSending> makeTunnelSender(USBMuxTunnel tunnel) override {
        return FramedProgramAudioSender::create(io_.makeQueue("app.quorvel.audio.usb.sender"),
                                                makeSocketFramedVideoConnection(std::move(tunnel)),
                                                true);
    }

private:
    IoRuntime& io_;
};

// The default output as the computer's own channel will find it. The
// server reports an idle sink at the long latency it then runs at (seconds
// for a null sink or a timer-scheduled ALSA sink), which no start time of the
// group could wait for; the channel's playback stream brings the sink down
// to its own target the moment it plays.
MacLocalOutputRouteSnapshot routeForOwnPlayback(MacLocalOutputRouteSnapshot route) {
    // Converts the playback target from milliseconds to whole frames at the route's rate: a 40 ms
    // target at 48,000 Hz would give 1,920 frames.
    const auto target = static_cast<std::uint32_t>(
        std::lround(route.sampleRate * PulseSoundServer::kPlaybackTargetMilliseconds / 1000.0));
    // A sample rate of zero, or one so low that the target rounds to zero, would make the caps
    // below wipe out both figures, so the route stays as reported.
    if (target == 0) return route;
    // The target is only an upper limit. With a target of 1,920 frames, a reported 96,000 becomes
    // 1,920, while a reported 512 stays 512.
    route.deviceLatencyFrames = std::min(route.deviceLatencyFrames, target);
    route.bufferFrameSize = std::min(route.bufferFrameSize, target);
    return route;
}

}  // namespace

struct LinuxProgramAudioPlatform::Parts {
    Parts(IoRuntime& io, const Clock& clock)
        : serverQueue(io.makeQueue("app.quorvel.audio.sound-server")),
          server(*serverQueue, "Quorvel"),
          inspector(server),
          guard(MacProcessAudioIsolationGuard::create(
              server, io.makeQueue("app.quorvel.audio.process-tap-startup"),
              io.makeQueue("app.quorvel.audio.process-tap"), clock,
              SoundServerRecoveryStore(
                  SoundServerRecoveryStore::defaultPath("output-isolation.json")))),
          localEngine(MacLocalSurroundPlaybackEngine::create(
              server, io.makeQueue("app.quorvel.mac-local-surround"))) {}

    // The order of these members matters. The server is built on a reference to the queue, and the
    // inspector, guard and engine are built on the server; destruction runs in reverse, so each
    // user goes before what it uses.
    std::shared_ptr<SerialQueue> serverQueue;
    PulseSoundServer server;
    MacLocalOutputRouteInspector inspector;
    std::shared_ptr<MacProcessAudioIsolationGuard> guard;
    std::shared_ptr<MacLocalSurroundPlaybackEngine> localEngine;
};

// The adapters get shared pointers to the guard and engine in Parts, so parts_ has to be built
// first.
LinuxProgramAudioPlatform::LinuxProgramAudioPlatform(IoRuntime& io, const Clock& clock)
    : parts_(std::make_unique<Parts>(io, clock)) {
    platform_.broadcaster =
        ProgramAudioBroadcaster::create(io.makeQueue("app.quorvel.audio.broadcast"), clock);
    platform_.senders = std::make_shared<LinuxProgramAudioSenderFactory>(io);
    platform_.isolation = std::make_shared<GuardIsolation>(parts_->guard);
    platform_.localChannel = std::make_shared<EngineLocalChannel>(parts_->localEngine);
    // The inspector is captured by reference. Parts sits on the heap, so its address is stable,
    // but a copy of this function must not be called once this platform is destroyed.
    platform_.currentRoute = [&inspector = parts_->inspector](std::uint64_t at) {
        return routeForOwnPlayback(inspector.currentRoute(at));
    };
    // Two level reports per second of sound are enough for the skin analysis.
    platform_.analyzer = std::make_shared<HostProgramAudioMaterialSkinAnalyzer>(500'000'000);
}

// Drops the adapters while Parts still exists, because their destructors stop the guard and the
// engine, which work over the server. A copy of the shared pointers kept elsewhere would delay
// that stop past the server's end, so holders must let go first.
LinuxProgramAudioPlatform::~LinuxProgramAudioPlatform() {
    platform_ = ProgramAudioPlatform{};
}

}  // namespace quorvel
