#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/video/video_stream_controller.hpp"

namespace quorvel {

class VideoStreamAdaptation;
class VideoStreamContext;
class VideoStreamFirstFrame;
class VideoStreamSettings;

// Starting each receiver's stream: the attempt and its sender over the
// receiver's route (UDP or a USB tunnel), then the display, the row, the
// session, the frame numbering and the messages, up to the startup task.
// A completion of an older attempt finds another generation and does
// nothing. Main actor only.
class VideoStreamStart {
public:
    // What the start asks of its sibling parts.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // A cleanup or a rebuild of the receiver's stream runs.
        virtual bool isTearingDown(const DeviceID& receiver) const = 0;
    };

    VideoStreamStart(VideoStreamContext& context, VideoStreamSettings& settings,
                     VideoStreamFirstFrame& sessions, VideoStreamAdaptation& adaptation,
                     Delegate& delegate)
        : context_(context),
          settings_(settings),
          sessions_(sessions),
          adaptation_(adaptation),
          delegate_(delegate) {}
    VideoStreamStart(const VideoStreamStart&) = delete;
    VideoStreamStart& operator=(const VideoStreamStart&) = delete;

    bool hasEntry(const DeviceID& receiver) const { return attempts_.contains(receiver); }
    bool isStarting(const DeviceID& receiver) const;
    // An attempt runs for the receiver (for any receiver).
    bool hasAttempt(const DeviceID& receiver) const;
    bool hasAttempt() const;

    // The start: network or USB sender, then the stream.
    void startVideoStream(const DeviceID& receiver);
    // Restores the one fallback of the receiver's settings; false without one.
    bool applyStreamSettingRollback(const DeviceID& receiver);
    // A teardown took the stream: the attempt's generation goes, and with
    // `alsoStarting` the record's starting mark too.
    void endAttempt(const DeviceID& receiver, bool alsoStarting);
    // The record's starting mark alone goes.
    void clearStarting(const DeviceID& receiver);
    // Host stop: every attempt is forgotten (the frame numbering stays).
    void clear() { attempts_.clear(); }

private:
    struct Attempt {
        bool isStarting = false;
        std::optional<Uuid> startGeneration;
    };
    // The frame numbering of one pairing: a record rebuilt for the same
    // paired connection (same video key) keeps numbering where it was, so no
    // (stream id, sequence) nonce repeats under that key.
    struct SequenceSource {
        SymmetricKey videoKey;
        std::shared_ptr<VideoFrameSequenceSource> source;
    };

    const Attempt* find(const DeviceID& receiver) const;
    std::shared_ptr<VideoFrameSequenceSource> sequenceSource(const DeviceID& receiver,
                                                             const SymmetricKey& videoKey);
    void completeUSBVideoTunnel(USBMuxTunnelResult result, const DeviceID& receiver,
                                const Uuid& generation,
                                const std::shared_ptr<HostPairingSession>& pairing,
                                const Bytes& videoSessionToken);
    void abandonStreamStart(const DeviceID& receiver, const Uuid& generation);
    void startStream(const DeviceID& receiver, std::shared_ptr<VideoPacketSending> sender,
                     const Uuid& generation);
    void displayCreated(const DeviceID& receiver, std::shared_ptr<VideoPacketSending> sender,
                        const Uuid& generation, const DisplayMode& mode,
                        const std::optional<std::uint32_t>& displayID,
                        const std::optional<std::string>& failure);
    void failStreamStart(const DeviceID& receiver, const ReceiverDescriptor& descriptor,
                         const std::string& error,
                         const std::shared_ptr<VideoPacketSending>& sender);
    bool rollBackFailedStreamStart(const DeviceID& receiver, const ReceiverDescriptor& descriptor,
                                   const std::string& error);

    VideoStreamContext& context_;
    VideoStreamSettings& settings_;
    VideoStreamFirstFrame& sessions_;
    VideoStreamAdaptation& adaptation_;
    Delegate& delegate_;
    std::map<DeviceID, Attempt> attempts_;
    std::map<DeviceID, SequenceSource> sequenceSources_;
};

}  // namespace quorvel
