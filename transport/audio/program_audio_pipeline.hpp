#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/audio/program_audio_source_format_telemetry.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/failure.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/discovery/network_interface.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "transport/audio/mac_process_audio_isolation_guard.hpp"
#include "transport/audio/program_audio_packet_sending.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

class HostProgramAudioMaterialSkinAnalyzer;
class ProgramAudioBroadcaster;
class ProgramAudioLocalPlayback;
class ProgramAudioOutputFanout;

// The isolation of the host's own output that is also the capture: while it
// is active the system mix is read without the host's own sound and the
// computer's speakers do not play it a second time. `beginAsync`'s `done`
// and every callback may run on any thread; the rest on any thread too.
class ProgramAudioIsolation {
public:
    // The failure is an isolationFailure, a MacLocalSurroundFeasibilityError
    // case, or startCancelledFailure.
    using Result = std::variant<MacProcessAudioIsolationSnapshot, Failure>;

    virtual ~ProgramAudioIsolation() = default;

    std::function<void(const CapturedProgramAudioChunk&)> onAudio;
    std::function<void(const ProgramAudioSourceFormatTelemetry&)> onSourceFormat;
    // The isolation was lost or its sound could not be read.
    std::function<void(const Failure&)> onError;

    virtual void beginAsync(std::function<void(Result)> done) = 0;
    virtual bool verifyIsolation() const = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The two program-audio senders: datagrams to the receiver's host and audio
// port, or length-prefixed records over an open USB tunnel.
class ProgramAudioSenderFactory {
public:
    virtual ~ProgramAudioSenderFactory() = default;
    // `host` is numeric address text and may carry an IPv6 scope ("fe80::1%eth0").
    virtual std::shared_ptr<ProgramAudioPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface,
        std::optional<std::uint64_t> redundantCopyDelayMilliseconds) = 0;
    // The tunnel is open: the sender counts as started.
    virtual std::shared_ptr<ProgramAudioPacketSending> makeTunnelSender(USBMuxTunnel tunnel) = 0;
};

// The media road of the computer's sound to the speaker group, from the
// capture to the sockets: the isolation that is also the capture, the fanout
// that fixes each chunk's common presentation time, the broadcaster that
// seals a packet per speaker, and each speaker's sender. It alone wires them:
// a captured chunk goes from the isolation through the fanout to the
// broadcaster and the computer's own channel (and to the skin analyzer) on
// the capture queue ("app.quorvel.audio.process-tap") and never leaves
// transport. The broadcaster keeps each speaker's sequence for as long as the
// pipeline lives, so one pipeline serves every group session of its owner.
//
// Every call is made on the main actor. Every report comes back on the main
// actor, through the delegate, and `beginCapture`'s completion too; none
// comes once `detach` has run. The parts' callbacks hold the pipeline weakly
// and do nothing once it is gone.
class ProgramAudioPipeline final : public std::enable_shared_from_this<ProgramAudioPipeline> {
public:
    // What the pipeline reports, on the main actor.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The running capture ended by itself: the isolation was lost or its
        // sound could not be read.
        virtual void captureLost(const Failure& failure) = 0;
        virtual void sourceFormatChanged(const ProgramAudioSourceFormatTelemetry& format) = 0;
        // A chunk's common presentation time could not be fixed.
        virtual void presentationTimingFailed(const Failure& failure) = 0;
        // One speaker's channel failed, or (without a receiver) a whole chunk
        // could not be sent.
        virtual void sendFailed(const std::optional<DeviceID>& receiver,
                                const Failure& failure) = 0;
        virtual void packetDropped(const DeviceID& receiver) = 0;
    };

    // What the composition root builds it from. The local playback (the
    // computer's own channel) and the analyzer may be null.
    struct Parts {
        std::shared_ptr<ProgramAudioBroadcaster> broadcaster;
        std::shared_ptr<ProgramAudioSenderFactory> senders;
        std::shared_ptr<ProgramAudioIsolation> isolation;
        std::shared_ptr<ProgramAudioLocalPlayback> localPlayback;
        std::shared_ptr<HostProgramAudioMaterialSkinAnalyzer> analyzer;
    };

    // `mainActor` and `clock` (uptime, as the broadcaster's) must outlive the
    // pipeline; the delegate until `detach`.
    static std::shared_ptr<ProgramAudioPipeline> create(Parts parts, MainActor& mainActor,
                                                        const Clock& clock, Delegate& delegate);
    ProgramAudioPipeline(const ProgramAudioPipeline&) = delete;
    ProgramAudioPipeline& operator=(const ProgramAudioPipeline&) = delete;

    // No report or completion reaches the delegate after this.
    void detach();

    // The capture behind the isolation. `done` runs on the main actor with
    // the isolation's snapshot or why it did not begin; the isolation always
    // answers, so a start nobody wants any more is undone by the caller.
    void beginCapture(std::function<void(ProgramAudioIsolation::Result)> done);
    void stopCapture();
    bool isCapturing() const;
    // Whether the isolation still holds every foreign stream.
    bool captureHolds() const;

    // The fanout. Chunks reach the speakers only while broadcasting.
    void setBroadcasting(bool broadcasting);
    // The group's lead for every speaker and the computer's own channel's
    // extra delay; throws ProgramAudioOutputFanoutError (lead 10...500 ms,
    // local delay 0...500 ms).
    void setPresentationTiming(double leadMilliseconds,
                               std::optional<double> localDelayMilliseconds);
    // The computer's own channel plays the chunks of this session.
    void setLocalTarget(const Uuid& sessionID, double delayMilliseconds);
    void clearLocalTarget();

    // Each speaker's channel. Making a sender throws what its socket or
    // tunnel refused.
    std::shared_ptr<ProgramAudioPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface,
        std::optional<std::uint64_t> redundantCopyDelayMilliseconds);
    std::shared_ptr<ProgramAudioPacketSending> makeTunnelSender(USBMuxTunnel tunnel);
    // Starts the sender and primes the speaker; throws ProgramAudioBroadcasterError
    // or ProgramAudioError, and then nothing changed.
    void addChannel(const DeviceID& receiver, std::shared_ptr<ProgramAudioPacketSending> sender,
                    const SymmetricKey& audioKey, ByteView audioSessionToken,
                    std::uint16_t streamID, bool enabled, double delayMilliseconds);
    bool hasChannel(const DeviceID& receiver) const;
    void removeChannel(const DeviceID& receiver);
    void removeAllChannels();
    // Throws ProgramAudioBroadcasterError(unknownEndpoint) without a channel.
    void setChannelEnabled(const DeviceID& receiver, bool enabled);
    // Throws ProgramAudioBroadcasterError (no channel, delay out of 0...500 ms).
    void setChannelDelay(const DeviceID& receiver, double delayMilliseconds);

private:
    ProgramAudioPipeline(Parts parts, MainActor& mainActor, const Clock& clock, Delegate& delegate);
    void connect();
    // Runs `report` on the main actor unless the pipeline is gone or detached.
    void onMain(std::function<void(Delegate&)> report);

    const Parts parts_;
    MainActor& mainActor_;
    const std::shared_ptr<ProgramAudioOutputFanout> fanout_;
    // Main actor only.
    Delegate* delegate_;
};

}  // namespace quorvel
