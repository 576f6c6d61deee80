#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/symmetric_key.hpp"
#include "core/crypto/video_frame_protector.hpp"
#include "core/protocol/control_message.hpp"
#include "core/protocol/receiver_capabilities.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/video/encoded_access_unit.hpp"
#include "core/video/video_frame_reassembler.hpp"
#include "core/video/video_packet_authenticator.hpp"
#include "hostkit/video/libavcodec_video_decoder.hpp"
#include "tools/receiver-sim/video/elementary_stream_dump.hpp"
#include "tools/receiver-sim/video/pointer_overlay.hpp"
#include "transport/video/framed_video_receiver.hpp"
#include "transport/video/video_datagram_receiver.hpp"

namespace quorvel {

// The simulated receiver's video channel: both receivers on one port number
// (UDP on a free port, TCP on 127.0.0.1 at the same number), announced in
// receiverReady with a fresh 16-byte token. Every packet must carry a tag
// that verifies and the stream id of that token before it may move the
// freshness gate or reach reassembly: unchecked, one forged packet with a huge
// frame sequence would make the genuine stream stale and take the flow over.
// Completed frames are opened and parsed; the first opened key frame answers
// streamConfigurationReady; a frame lost for good asks for a key frame and
// deltas are dropped until one arrives. Statistics leave every interval
// (a second unless told). All
// state lives on `queue`; control messages leave through `sendControl`.
class SimulatedVideoReceiver : public std::enable_shared_from_this<SimulatedVideoReceiver> {
public:
    static constexpr std::chrono::seconds kStatisticsInterval{1};

    struct Options {
        DeviceID receiver;
        SymmetricKey videoKey;  // the pairing's host-to-receiver video key
        ReceiverCapabilities capabilities;
        std::optional<std::string> expectedRemoteHost;  // the control peer's host
        std::string datagramBindAddress = "127.0.0.1";
        bool answersStreamConfigurationReady = true;  // false: "--video-ready never"
        std::int64_t maximumPendingFrames = 4;
        // Decode every opened frame with libavcodec: confirm the stream after
        // the first decoded frame, ask for a key frame after a decode error,
        // report the decode time, log frame rate and latency each second.
        bool decodes = false;
        // With decoding: keep the latest picture as DIR/latest.png, replaced
        // atomically at most once a second.
        std::optional<std::filesystem::path> framesDirectory;
        // How often statistics leave, each with the counts of its interval.
        std::chrono::nanoseconds statisticsInterval = kStatisticsInterval;
        // Write the elementary stream it received here (ElementaryStreamDump).
        std::optional<std::filesystem::path> streamDump;
    };
    struct Counters {
        std::uint64_t framesCompleted = 0;  // opened and parsed
        std::uint64_t recoveredPackets = 0;
        std::uint64_t packetsLost = 0;     // drained reassembly loss, in total
        std::uint64_t framesDropped = 0;   // not opened, not parsed, or skipped awaiting a key
        std::uint64_t refusedPackets = 0;  // validator refusals
        std::uint64_t reassemblyErrors = 0;
        std::uint64_t keyFrameRequests = 0;
        std::uint64_t statisticsSent = 0;
        std::uint64_t packetsHandled = 0;  // accepted packets that reached reassembly
        std::uint64_t framesDecoded = 0;
        std::uint64_t decodeErrors = 0;
        std::uint64_t frameFilesWritten = 0;
    };
    using ControlSender = std::function<void(ControlMessage)>;
    // One decoded picture's times: its capture on the host and the end of its
    // decode here, both CLOCK_MONOTONIC nanoseconds, and the decode itself.
    struct DecodedFrameTiming {
        std::uint64_t captureNanoseconds = 0;
        std::uint64_t decodedNanoseconds = 0;
        double decodeMilliseconds = 0;
    };
    // With decoding: each decoded picture, on the queue. Set before start().
    std::function<void(const DecodedFrameTiming&)> onFrameDecoded;

    static std::shared_ptr<SimulatedVideoReceiver> create(asio::io_context& context,
                                                          std::shared_ptr<TaskRunner> queue,
                                                          Options options,
                                                          ControlSender sendControl);
    ~SimulatedVideoReceiver();

    // Opens both receivers and sends receiverReady. Fails with a socket error.
    std::error_code start();
    void cancel();
    // A control message from the host (streamConfiguration; pong for RTT).
    void handleControlMessage(const ControlMessage& message);
    // A heartbeat round trip, for the statistics.
    void recordRoundTrip(double milliseconds);
    // Where the computer's pointer is drawn over the picture (none: not
    // drawn). With a frames folder, a new place is in latest.png within a
    // quarter second, even while the picture stands still.
    void showPointer(std::optional<PointerMark> mark);

    // On the queue.
    std::uint16_t videoPort() const { return port_; }
    const Bytes& videoSessionToken() const { return token_; }
    const Counters& counters() const { return counters_; }
    const std::vector<EncodedAccessUnit>& frames() const { return frames_; }
    std::uint64_t kernelDropCount() const;
    // Datagrams decided so far: handled, refused or skipped.
    std::uint64_t datagramsDecided() const;
    // Whether the packet belongs to this receiver's stream; any thread.
    bool acceptsPacket(const VideoPacket& packet) const;

private:
    SimulatedVideoReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                           Options options, ControlSender sendControl);

    void packetArrived(const VideoPacket& packet);
    void passWindow(std::uint64_t sequence);
    void frameArrived(ReassembledVideoFrame frame);
    // False when the unit does not decode (the frame is then dropped).
    bool decode(const EncodedAccessUnit& unit, std::uint64_t presentationTimeNanoseconds);
    void writeFrameFile(const LibavcodecVideoDecoder::Picture& picture);
    void writePictureFile();
    void requestKeyFrame();
    void scheduleStatistics();
    void sendStatistics();
    void logRate();

    asio::io_context& context_;
    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const ControlSender sendControl_;
    const Bytes token_;
    const std::uint16_t streamID_;
    const VideoPacketAuthenticator authenticator_;
    const VideoFrameProtector protector_;

    std::unique_ptr<VideoDatagramReceiver> datagrams_;
    std::shared_ptr<FramedVideoReceiver> stream_;
    VideoFrameReassembler reassembler_;
    mutable std::atomic<std::uint64_t> refused_{0};
    std::uint16_t port_ = 0;
    std::optional<StreamConfiguration> configuration_;
    bool configurationAnswered_ = false;
    bool awaitingKeyFrame_ = false;
    std::optional<std::uint64_t> nextExpected_;  // oldest frame not yet completed or lost
    std::uint64_t highestSequence_ = 0;
    std::set<std::uint64_t> completed_;  // completed at or after nextExpected_
    double roundTripMilliseconds_ = 0;
    Counters counters_;
    Counters reported_;
    std::vector<EncodedAccessUnit> frames_;
    TaskHandle statisticsTimer_;
    std::unique_ptr<LibavcodecVideoDecoder> decoder_;
    std::optional<ElementaryStreamDump> dump_;
    std::optional<VideoCodec> decoderCodec_;
    double decodeMillisecondsSum_ = 0;
    std::uint64_t decodeSamples_ = 0;
    // Frame rate and latency are logged once a second, whatever the
    // statistics interval: since the last such line.
    std::vector<double> latencies_;
    std::uint64_t bytesSinceRateLine_ = 0;
    std::uint64_t packetsLostAtLastRateLine_ = 0;
    std::uint64_t recoveredAtLastRateLine_ = 0;
    std::optional<std::uint64_t> lastRateLineAt_;
    std::uint64_t framesDecodedAtLastRateLine_ = 0;
    std::optional<std::uint64_t> lastFrameFileAt_;
    // The latest picture as written, without the pointer, for redrawing it.
    std::optional<RgbPicture> lastPicture_;
    std::optional<PointerMark> pointer_;
    TaskHandle pointerRedraw_;
    bool pointerRedrawPending_ = false;
};

}  // namespace quorvel
