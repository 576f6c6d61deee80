/*
 * Opens a datagram receiver and a framed stream receiver on one port number, announces them over
 * the control channel, and turns accepted packets into opened, parsed and optionally decoded
 * frames. A packet passes acceptsPacket, then packetArrived feeds it to the reassembler; a
 * finished frame goes to frameArrived, while passWindow follows the sequence numbers to find
 * frames that never completed. Lost frames and frames that fail to open, parse or decode lead to
 * requestKeyFrame, whose awaitingKeyFrame_ flag makes frameArrived drop deltas. A repeating queue
 * timer reports counter differences, and the rate log keeps baselines of its own.
 */
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"

#include <spdlog/spdlog.h>
#include <time.h>

#include <algorithm>
#include <asio/error.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/video_payload_validation.hpp"
#include "core/support/secure_random.hpp"
#include "core/video/stream_identifier.hpp"
#include "core/video/video_frame_metadata.hpp"
#include "hostkit/video/libavcodec_png.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

}  // namespace

std::shared_ptr<SimulatedVideoReceiver> SimulatedVideoReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, Options options,
    ControlSender sendControl) {
    return std::shared_ptr<SimulatedVideoReceiver>(new SimulatedVideoReceiver(
        context, std::move(queue), std::move(options), std::move(sendControl)));
}

// Members initialise in declaration order, which this list depends on: options_ is filled before
// its key is read, token_ before the stream id made from it, and streamID_ before the protector
// that takes it.
SimulatedVideoReceiver::SimulatedVideoReceiver(asio::io_context& context,
                                               std::shared_ptr<TaskRunner> queue, Options options,
                                               ControlSender sendControl)
    : context_(context),
      queue_(std::move(queue)),
      options_(std::move(options)),
      sendControl_(std::move(sendControl)),
      token_(secureRandomBytes(16)),
      streamID_(StreamIdentifier::make(token_)),
      authenticator_(options_.videoKey, token_),
      protector_(options_.videoKey, streamID_),
      reassembler_(options_.maximumPendingFrames, VideoFrameReassembler::kMaximumFrameByteLimit) {
    if (options_.streamDump) dump_.emplace(*options_.streamDump);
}

SimulatedVideoReceiver::~SimulatedVideoReceiver() {
    if (datagrams_) datagrams_->cancel();
}

// Runs inside the receivers' validators, possibly off the queue, so it touches only constant
// members and the atomic refusal count. The cheap stream id comparison comes first and spares the
// tag check for packets of another stream.
bool SimulatedVideoReceiver::acceptsPacket(const VideoPacket& packet) const {
    if (packet.header.streamID != streamID_ || !authenticator_.verify(packet)) {
        ++refused_;
        return false;
    }
    return true;
}

std::error_code SimulatedVideoReceiver::start() {
    // The callbacks hold weak references because this object owns the receivers that keep them;
    // strong ones would form a cycle and it would never be destroyed. A packet that comes after
    // destruction is refused by the validator.
    std::weak_ptr<SimulatedVideoReceiver> weak = weak_from_this();
    auto validator = [weak](const VideoPacket& packet) {
        auto self = weak.lock();
        return self && self->acceptsPacket(packet);
    };
    auto deliver = [weak](const VideoPacket& packet) {
        if (auto self = weak.lock()) {
            // Datagram packets hop to the queue before touching any state, whereas the framed
            // receiver is given the queue itself and calls packetArrived directly. The task takes
            // its own copy of the packet and locks again, since the receiver may be gone by the
            // time it runs.
            self->queue_->post([weak, packet] {
                if (auto receiver = weak.lock()) receiver->packetArrived(packet);
            });
        }
    };
    // The datagrams and the framed stream share one port number; the
    // system picks the datagram port, and another program may hold the same
    // number for TCP, so a few tries find one free for both.
    constexpr int kPortTries = 8;
    // Each round makes a new pair of receivers. Only a taken TCP port leads to another round; a
    // datagram failure or any other stream error returns at once, as does the eighth taken port.
    for (int attempt = 1;; ++attempt) {
        datagrams_ = std::make_unique<VideoDatagramReceiver>(ConnectionPolicy::automatic,
                                                             options_.expectedRemoteHost, validator,
                                                             options_.datagramBindAddress);
        datagrams_->onPacket = deliver;
        datagrams_->onError = [](std::error_code error) {
            spdlog::warn(spdlog::string_view_t("video datagram flow ended: " + error.message()));
        };
        if (auto error = datagrams_->start()) return error;
        port_ = datagrams_->port();
        stream_ = FramedVideoReceiver::create(context_, queue_, port_, validator);
        stream_->onPacket = [weak](const VideoPacket& packet) {
            if (auto self = weak.lock()) self->packetArrived(packet);
        };
        stream_->onError = [](std::error_code error) {
            spdlog::warn(spdlog::string_view_t("video stream ended: " + error.message()));
        };
        const auto error = stream_->start();
        if (!error) break;
        // Both are closed before the error is examined, so a failed start leaves neither open and
        // the next round begins afresh.
        datagrams_->cancel();
        stream_->cancel();
        // Asio reports in a category of its own, which std::errc never
        // matches: only Asio's own code recognises a port that is taken.
        if (error != asio::error::address_in_use || attempt == kPortTries) return error;
    }
    // Sent only once both receivers have started, because port_ may change with each round and the
    // host may send as soon as it knows the port.
    sendControl_(ControlMessage::make<Kind::receiverReady>(options_.receiver, port_, token_));
    queue_->post([weak] {
        if (auto self = weak.lock()) self->scheduleStatistics();
    });
    return {};
}

void SimulatedVideoReceiver::cancel() {
    statisticsTimer_.cancel();
    pointerRedraw_.cancel();
    if (datagrams_) datagrams_->cancel();
    if (stream_) stream_->cancel();
}

std::uint64_t SimulatedVideoReceiver::kernelDropCount() const {
    return datagrams_ ? datagrams_->kernelDropCount() : 0;
}

std::uint64_t SimulatedVideoReceiver::datagramsDecided() const {
    if (!datagrams_) return counters_.packetsHandled;
    return counters_.packetsHandled + datagrams_->refusedDatagramCount() +
           datagrams_->skippedDatagramCount();
}

// Takes in a stream configuration only if it validates against our capabilities and names our
// token; a refused one leaves the earlier configuration in place. The answer is not sent here but
// from frameArrived, once a picture can be shown.
void SimulatedVideoReceiver::handleControlMessage(const ControlMessage& message) {
    if (auto* configuration = message.getIf<Kind::streamConfiguration>()) {
        try {
            validate(configuration->payload, options_.capabilities);
        } catch (const ProtocolValidationError& error) {
            spdlog::warn(spdlog::string_view_t(std::string("stream configuration refused: ") +
                                               error.what()));
            return;
        }
        if (configuration->payload.videoSessionToken != token_) {
            spdlog::warn("stream configuration names another video session");
            return;
        }
        configuration_ = configuration->payload;
        // A new configuration needs an answer of its own, even if an earlier one was already
        // confirmed.
        configurationAnswered_ = false;
    }
}

void SimulatedVideoReceiver::recordRoundTrip(double milliseconds) {
    queue_->post([weak = weak_from_this(), milliseconds] {
        if (auto self = weak.lock()) self->roundTripMilliseconds_ = milliseconds;
    });
}

// A finished frame must be in completed_ before passWindow runs, or passWindow could not step over
// it and might later take it for lost. Packets the reassembler rejects or that complete nothing
// still move the window, since their sequence shows how far the host has got.
void SimulatedVideoReceiver::packetArrived(const VideoPacket& packet) {
    ++counters_.packetsHandled;
    const std::uint64_t sequence = packet.header.frameSequence;
    auto result = reassembler_.receive(packet, queue_->now());
    if (std::holds_alternative<VideoPacketErrorCase>(result)) {
        ++counters_.reassemblyErrors;
    } else if (auto* frame = std::get_if<ReassembledVideoFrame>(&result)) {
        completed_.insert(frame->frameSequence);
        frameArrived(std::move(*frame));
    }
    passWindow(sequence);
}

// A frame that has fallen out of the reassembly window without completing is
// lost for good: the deltas after it cannot be shown until a key frame.
void SimulatedVideoReceiver::passWindow(std::uint64_t sequence) {
    // Counting starts at the first packet seen, so frames sent before it are not taken as lost.
    if (!nextExpected_) nextExpected_ = sequence;
    if (sequence > highestSequence_) highestSequence_ = sequence;
    const auto window = reassembler_.maximumPendingFrames();
    // A jump of more than 1000 frames is skipped instead of walked one by one: with a window of 4,
    // next 10 and highest 2000, next becomes 1997. The first comparison guards the unsigned
    // subtraction, because next is highest + 1 once the newest frame has completed and the
    // difference would wrap to a huge number.
    if (highestSequence_ >= *nextExpected_ && highestSequence_ - *nextExpected_ > 1'000) {
        requestKeyFrame();
        completed_.clear();
        nextExpected_ = highestSequence_ - window + 1;
    }
    // Steps over completed frames and gives up those a full window behind. With a window of 4,
    // next 10 and frames 11 to 13 completed, the first packet of 14 makes 14 - 10 = 4, so 10 is
    // lost; 11 to 13 are then erased and next stops at 14.
    while (*nextExpected_ <= highestSequence_ &&
           (completed_.contains(*nextExpected_) || highestSequence_ - *nextExpected_ >= window)) {
        if (completed_.erase(*nextExpected_) == 0) requestKeyFrame();
        ++*nextExpected_;
    }
}

// Recovered packets and bytes are counted before any check, so the logged bit rate includes frames
// that are dropped below. Each later failure counts one drop and leaves before the frame can reach
// frames_ or the dump.
void SimulatedVideoReceiver::frameArrived(ReassembledVideoFrame frame) {
    counters_.recoveredPackets += static_cast<std::uint64_t>(frame.recoveredPacketCount);
    bytesSinceRateLine_ += frame.data.size();
    if (awaitingKeyFrame_ && !frame.isKeyFrame) {
        ++counters_.framesDropped;
        return;
    }
    // The metadata is rebuilt from the fields of the received frame and handed to the opening step
    // together with its sequence. openInto returns something that tests true on failure, so the
    // branch below is the failure path.
    const Bytes data =
        VideoFrameMetadata::make(frame.streamID, frame.frameSequence,
                                 frame.presentationTimeNanoseconds, frame.codec, frame.isKeyFrame);
    Bytes plain;
    if (protector_.openInto(frame.data, frame.frameSequence, data, plain)) {
        ++counters_.framesDropped;
        requestKeyFrame();
        return;
    }
    EncodedAccessUnit unit;
    try {
        unit = EncodedAccessUnit::parse(plain);
    } catch (const std::exception&) {
        ++counters_.framesDropped;
        requestKeyFrame();
        return;
    }
    if (options_.decodes && !decode(unit, frame.presentationTimeNanoseconds)) {
        ++counters_.framesDropped;
        requestKeyFrame();
        return;
    }
    // Waiting ends only here, after the key frame has been opened, parsed and, if asked for,
    // decoded. The flag read is the one inside the opened unit, not the one on the reassembled
    // frame.
    if (unit.isKeyFrame) awaitingKeyFrame_ = false;
    // A failed write ends the dump for good but not the reception. The unit must be appended
    // before it is moved into frames_.
    if (dump_ && !dump_->append(unit)) {
        spdlog::warn(spdlog::string_view_t("the received stream could not be written to " +
                                           options_.streamDump->string()));
        dump_.reset();
    }
    ++counters_.framesCompleted;
    frames_.push_back(std::move(unit));
    // With decoding, one picture decoded at any time is enough, so a configuration that arrives in
    // mid-stream is answered at the next completed frame. Without decoding, the frame just stored
    // must be a key frame.
    const bool showsPicture =
        options_.decodes ? counters_.framesDecoded > 0 : frames_.back().isKeyFrame;
    if (showsPicture && configuration_ && !configurationAnswered_ &&
        options_.answersStreamConfigurationReady) {
        configurationAnswered_ = true;
        sendControl_(ControlMessage::make<Kind::streamConfigurationReady>(
            options_.receiver, configuration_->configurationID));
    }
}

bool SimulatedVideoReceiver::decode(const EncodedAccessUnit& unit,
                                    std::uint64_t presentationTimeNanoseconds) {
    // Builds a decoder for the first frame, after a codec change, and after an error has reset the
    // old one.
    if (!decoder_ || decoderCodec_ != unit.codec) {
        decoder_ = std::make_unique<LibavcodecVideoDecoder>(unit.codec);
        decoderCodec_ = unit.codec;
    }
    const auto began = std::chrono::steady_clock::now();
    auto result = decoder_->decode(unit, options_.framesDirectory.has_value());
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (result.error) {
        ++counters_.decodeErrors;
        // A decoder that failed may hold broken references: start afresh at
        // the key frame asked for.
        decoder_.reset();
        return false;
    }
    decodeMillisecondsSum_ += milliseconds;
    ++decodeSamples_;
    // A unit that yields no picture is still a success: its decode time counts, but framesDecoded
    // and the latencies stay as they are.
    if (!result.picture) return true;
    ++counters_.framesDecoded;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto monotonic = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 +
                           static_cast<std::uint64_t>(now.tv_nsec);
    if (onFrameDecoded) onFrameDecoded({presentationTimeNanoseconds, monotonic, milliseconds});
    // Skips frames without a capture time and those stamped later than now, whose unsigned
    // difference would wrap. A difference of 5,000,000 ns is stored as 5.0 ms.
    if (presentationTimeNanoseconds > 0 && monotonic >= presentationTimeNanoseconds) {
        const double latency = static_cast<double>(monotonic - presentationTimeNanoseconds) / 1e6;
        latencies_.push_back(latency);
    }
    if (options_.framesDirectory) writeFrameFile(*result.picture);
    // Must stay last, because it moves the picture away after the frame file has been made from
    // it.
    decoder_->recycle(std::move(*result.picture));
    return true;
}

void SimulatedVideoReceiver::writeFrameFile(const LibavcodecVideoDecoder::Picture& picture) {
    const std::uint64_t now = queue_->now();
    if (lastFrameFileAt_ && now - *lastFrameFileAt_ < 1'000'000'000) return;
    // Set before the write, so a failed write also waits a full second for the next try.
    // lastPicture_ is refreshed at the same pace, and pointer redraws use that picture.
    lastFrameFileAt_ = now;
    lastPicture_ = LibavcodecPng::fromBgra(picture.bgra, picture.width, picture.height);
    writePictureFile();
}

void SimulatedVideoReceiver::writePictureFile() {
    if (!lastPicture_ || !options_.framesDirectory) return;
    std::optional<Bytes> png;
    if (pointer_) {
        // The pointer goes on a copy, so the next redraw starts from a picture without the old
        // arrow.
        RgbPicture shown = *lastPicture_;
        drawPointer(shown, *pointer_);
        png = LibavcodecPng::encode(shown);
    } else {
        png = LibavcodecPng::encode(*lastPicture_);
    }
    if (!png) return;
    const auto target = *options_.framesDirectory / "latest.png";
    const auto temporary = *options_.framesDirectory / "latest.png.partial";
    {
        // The inner block closes the file, flushing its buffer, before the rename. A reader of
        // latest.png then finds either the old picture or the new one, not a half-written file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()),
                  static_cast<std::streamsize>(png->size()));
        if (!out) return;
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (!error) ++counters_.frameFilesWritten;
}

void SimulatedVideoReceiver::showPointer(std::optional<PointerMark> mark) {
    if (mark == pointer_) return;
    pointer_ = mark;
    // Without a picture the mark is just kept for the first one written. While a redraw is
    // pending, further moves only update pointer_, which the task reads when it fires: ten moves
    // within 250 ms cost one write, at the last place.
    if (!lastPicture_ || pointerRedrawPending_) return;
    pointerRedrawPending_ = true;
    pointerRedraw_ = queue_->postDelayed(std::chrono::milliseconds(250), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pointerRedrawPending_ = false;
            self->writePictureFile();
        }
    });
}

void SimulatedVideoReceiver::requestKeyFrame() {
    // Several losses in a row send one request, since calls made while a key frame is awaited do
    // nothing.
    if (awaitingKeyFrame_) return;
    awaitingKeyFrame_ = true;
    ++counters_.keyFrameRequests;
    sendControl_(ControlMessage::make<Kind::requestKeyFrame>(options_.receiver));
}

// Each run arms the next after sending, so the first report leaves one interval after the start.
// The stored handle is replaced every time, which lets cancel() reach the pending run.
void SimulatedVideoReceiver::scheduleStatistics() {
    statisticsTimer_ = queue_->postDelayed(options_.statisticsInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->sendStatistics();
            self->scheduleStatistics();
        }
    });
}

void SimulatedVideoReceiver::logRate() {
    const std::uint64_t now = queue_->now();
    // The first call only sets the starting time: elapsed is then 0 and no line is written.
    if (!lastRateLineAt_) lastRateLineAt_ = now;
    const std::uint64_t elapsed = now - *lastRateLineAt_;
    if (elapsed < 1'000'000'000) return;
    const auto decoded = counters_.framesDecoded - framesDecodedAtLastRateLine_;
    const double seconds = static_cast<double>(elapsed) / 1e9;
    // Picks the nearest rank: of 101 latencies, 0.99 gives 0.99 * 100 + 0.5 = 99.5, so index 99.
    // nth_element reorders the vector, which does no harm because arrival order is not used and
    // the vector is cleared after the line.
    auto percentile = [this](double fraction) {
        if (latencies_.empty()) return 0.0;
        const auto index =
            static_cast<std::size_t>(fraction * static_cast<double>(latencies_.size() - 1) + 0.5);
        std::nth_element(latencies_.begin(),
                         latencies_.begin() + static_cast<std::ptrdiff_t>(index), latencies_.end());
        return latencies_[index];
    };
    const double p50 = percentile(0.50);
    const double p99 = percentile(0.99);
    std::string mode = "no stream";
    std::string codec = "-";
    if (configuration_) {
        const DisplayMode& shown = configuration_->displayMode;
        mode = std::to_string(shown.pixelWidth) + "x" + std::to_string(shown.pixelHeight) + "@" +
               std::to_string(shown.refreshRate);
        codec = configuration_->codec == VideoCodec::hevc ? "HEVC" : "H.264";
    }
    // The loss counter moves when statistics drain the reassembly.
    char line[256];
    // Rates divide by the time really elapsed, not by a nominal second: 2,500,000 bytes in 2 s
    // give 10 Mbit/s. snprintf cuts off a line too long for the buffer.
    std::snprintf(
        line, sizeof line,
        "video: %s %s · %.1f fps · %.2f Mbit/s · latency p50 %.1f ms p99 %.1f ms · "
        "lost %llu · recovered %llu",
        mode.c_str(), codec.c_str(), static_cast<double>(decoded) / seconds,
        static_cast<double>(bytesSinceRateLine_) * 8 / 1e6 / seconds, p50, p99,
        static_cast<unsigned long long>(counters_.packetsLost - packetsLostAtLastRateLine_),
        static_cast<unsigned long long>(counters_.recoveredPackets - recoveredAtLastRateLine_));
    spdlog::info(spdlog::string_view_t(line));
    lastRateLineAt_ = now;
    framesDecodedAtLastRateLine_ = counters_.framesDecoded;
    packetsLostAtLastRateLine_ = counters_.packetsLost;
    recoveredAtLastRateLine_ = counters_.recoveredPackets;
    bytesSinceRateLine_ = 0;
    latencies_.clear();
}

void SimulatedVideoReceiver::sendStatistics() {
    // Drained first, so that both the report and the rate line include the loss found since the
    // last run.
    counters_.packetsLost += reassembler_.drainEstimatedPacketLoss();
    ReceiverStatistics statistics;
    statistics.roundTripMilliseconds = roundTripMilliseconds_;
    statistics.packetsLost = counters_.packetsLost - reported_.packetsLost;
    statistics.framesDropped = counters_.framesDropped - reported_.framesDropped;
    statistics.framesEnqueued = counters_.framesCompleted - reported_.framesCompleted;
    if (decodeSamples_ > 0) {
        statistics.decodeMilliseconds =
            decodeMillisecondsSum_ / static_cast<double>(decodeSamples_);
    }
    if (options_.decodes) logRate();
    decodeMillisecondsSum_ = 0;
    decodeSamples_ = 0;
    // The snapshot must follow the subtractions above, or the next report would repeat or miss
    // counts. With 120 frames completed now and 60 at the last report, 60 are reported.
    reported_ = counters_;
    ++counters_.statisticsSent;
    counters_.refusedPackets = refused_.load();
    sendControl_(ControlMessage::make<Kind::statistics>(statistics));
}

}  // namespace quorvel
