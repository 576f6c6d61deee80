// Sealed frames through the datagram sender, a deterministic lossy relay and
// the simulated receiver's video channel, all on loopback: the frames that
// arrive are the ones sealed, one lost packet is rebuilt, a frame lost for
// good brings a key-frame request, forged packets move nothing, statistics
// leave on time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/core/video/video_test_support.hpp"
#include "tests/e2e/lossy_relay.hpp"
#include "tests/e2e/simulated_tablet.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/video/udp_video_datagram_sink.hpp"
#include "transport/video/video_datagram_sender.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

// Builds both ends of one video stream on loopback. Packets go from the fixture's stream through
// sender and a relay to receiver, whose control messages collect in messages. Both task queues run
// by hand, so pacing and report intervals pass in virtual time, while sockets deliver in real
// time.
class VideoStreamEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        SimulatedVideoReceiver::Options options = test::simulatedTablet(0x0A, stream.videoKey);
        options.expectedRemoteHost = "127.0.0.1";
        receiverID = options.receiver;
        receiver = SimulatedVideoReceiver::create(runtime.context(), receiverQueue, options,
                                                  [this](ControlMessage message) {
                                                      std::lock_guard guard(lock);
                                                      messages.push_back(std::move(message));
                                                  });
        // start() has to send its receiverReady before it returns: messages.at(0) is read with no
        // pumping in between and throws if the list is empty.
        const std::error_code opened = receiver->start();
        ASSERT_FALSE(opened) << "the receiver's video channel did not open: " << opened.message();
        const auto* ready = messages.at(0).getIf<Kind::receiverReady>();
        ASSERT_NE(ready, nullptr);
        ASSERT_EQ(ready->videoSessionToken.size(), 16u);
        EXPECT_EQ(ready->videoPort, receiver->videoPort());
        // The host's side of the same stream.
        stream.token = ready->videoSessionToken;
        // Order matters here. The identifier comes from the token, the protector needs that
        // identifier and the authenticator needs the token, so a new token means rebuilding all
        // three.
        stream.streamID = StreamIdentifier::make(stream.token);
        stream.protector = VideoFrameProtector(stream.videoKey, stream.streamID);
        stream.authenticator = VideoPacketAuthenticator(stream.videoKey, stream.token);
        StreamConfiguration configuration{*Uuid::parse("11111111-2222-4333-8444-555555555555"),
                                          receiverID,
                                          DisplayMode{1920, 1080, 1.0, 60},
                                          VideoCodec::hevc,
                                          20'000'000,
                                          ready->videoPort,
                                          stream.token,
                                          VideoColorMode::sdr};
        // The fields taken from ready are copied by now. Handling this message may append an
        // answer to messages, which can move its storage, so ready must not be used afterwards.
        receiver->handleControlMessage(
            ControlMessage::make<Kind::streamConfiguration>(configuration));
    }
    void TearDown() override {
        // A test that fails before startSender leaves sender null.
        if (sender) sender->cancel();
        receiver->cancel();
        // Runs what the cancellation left on the queue while the list and the mutex that the
        // message handler uses still exist.
        receiverQueue->runUntilIdle();
    }

    // Takes the relay's port, not the receiver's. Without the relay in the path nothing would be
    // dropped or counted as forwarded.
    void startSender(std::uint16_t port) {
        auto sink =
            UdpVideoDatagramSink::create(runtime.context(), "127.0.0.1", port,
                                         TransportParameters::udp(ConnectionPolicy::automatic));
        sender = VideoDatagramSender::create(hostQueue, sink, 20'000'000);
        sender->onError = [this](std::error_code) { ++sendErrors; };
        sender->start();
        // Nothing on hostQueue runs by itself, so the work start() queued has to be run here
        // before the first packet is handed over.
        hostQueue->runUntilIdle();
    }
    // The content depends on the sequence alone, so arrivedSequences can build the same unit again
    // and compare. Sequences 0, 10, 20 and so on are key frames, the rest deltas told apart by
    // their second argument.
    EncodedAccessUnit unitFor(std::uint64_t sequence) const {
        return sequence % 10 == 0 ? test::VideoStreamFixture::keyUnit(3'000 + sequence)
                                  : test::VideoStreamFixture::deltaUnit(
                                        2'400, static_cast<std::uint8_t>(sequence));
    }
    // Sends the frames and waits until the relay has passed every datagram on
    // and the receiver has handled them.
    void sendFrames(std::uint64_t first, std::uint64_t last, const test::LossyRelay& relay,
                    std::size_t expectedForwarded) {
        for (std::uint64_t s = first; s <= last; ++s) {
            // 16,666,667 is a sixtieth of a second in nanoseconds, in step with the configured 60
            // Hz.
            for (const auto& packet : stream.packets(unitFor(s), s, s * 16'666'667)) {
                sender->send(packet);
            }
            // Pacing runs on the host's virtual time.
            while (hostQueue->pendingTaskCount() > 0 || sender->isSending()) {
                // Goes on until no task is pending and the sender is idle, so one frame is out
                // completely before the next begins. The relay's index arithmetic of four
                // datagrams a frame relies on this order.
                hostQueue->advance(1ms);
            }
        }
        // Waits in two stages: first in real time for the relay, then by pumping the receiver's
        // queue. A count set too high runs into the timeout. ASSERT leaves only this helper, which
        // is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(testing::waitFor([&] { return relay.forwarded() >= expectedForwarded; }));
        ASSERT_TRUE(
            testing::pumpUntil(*receiverQueue, [&] { return handled() >= expectedForwarded; }));
    }
    // Has to include refused datagrams as well as accepted ones: the lossy test waits for a total
    // that contains 30 forgeries and 4 duplicates.
    std::uint64_t handled() { return receiver->datagramsDecided(); }
    // Identifies frames by content, not by a number the receiver reports. A unit that matches no
    // candidate is left out, a repeated one collapses into the set, and sequences of 40 or more
    // are not recognised.
    std::set<std::uint64_t> arrivedSequences() const {
        std::set<std::uint64_t> sequences;
        for (const auto& unit : receiver->frames()) {
            for (std::uint64_t s = 0; s < 40; ++s) {
                if (unit == unitFor(s)) sequences.insert(s);
            }
        }
        return sequences;
    }
    // Hands out a copy made under the lock, so callers can walk it while the handler goes on
    // appending.
    std::vector<ControlMessage> sentMessages() {
        std::lock_guard guard(lock);
        return messages;
    }

    // Declared first and so destroyed last, after the receiver and sender that were created on its
    // context.
    IoRuntime runtime;
    std::shared_ptr<ManualTaskRunner> receiverQueue = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<ManualTaskRunner> hostQueue = std::make_shared<ManualTaskRunner>();
    test::VideoStreamFixture stream;
    DeviceID receiverID;
    std::shared_ptr<SimulatedVideoReceiver> receiver;
    std::shared_ptr<VideoDatagramSender> sender;
    // Guards messages, which the receiver's handler appends to.
    std::mutex lock;
    std::vector<ControlMessage> messages;
    int sendErrors = 0;
};

Bytes flipped(Bytes datagram, std::size_t at) {
    // Flips a single bit and keeps the length. The datagram is a by-value copy, so the caller's
    // stays intact; at must lie inside it.
    datagram[at] ^= 0x20;
    return datagram;
}

TEST_F(VideoStreamEndToEnd, LossyRelayDeliversTheSealedFramesAndRecovers) {
    // Every frame is four datagrams (three fragments and parity): frame s is
    // indices 4s ... 4s + 3.
    Bytes held;
    // Returns what to pass on in place of each datagram: an empty list drops it, several entries
    // add to it. The list is captured by reference, so held is declared before the relay and
    // outlives it.
    test::LossyRelay relay(receiver->videoPort(), [&](std::size_t index, Bytes datagram) {
        std::vector<Bytes> out;
        if (index == 28) {
            // A forged flood far ahead of the stream, before frame 7.
            for (int i = 0; i < 30; ++i) {
                Bytes forged = datagram;
                forged[10] = 0x7F;
                out.push_back(std::move(forged));
            }
        }
        switch (index) {
            // Frame 2 is indices 8 to 11, so 9 is one of its fragments. For frame 5, 20 and 21 are
            // both missing, more than its one parity packet can replace.
            case 9:   // frame 2 loses one fragment: rebuilt from parity
            case 20:  // frame 5 loses two: lost for good
            case 21:
                return out;
            case 12:
            case 13:
            case 14:
            case 15:  // frame 3 arrives twice
                // Adds a copy and then breaks, so the push after the switch sends the same
                // datagram a second time.
                out.push_back(datagram);
                break;
            case 16:  // frame 4's first two packets swap places
                // Sends nothing now; index 17 goes out first and this one right behind it, so the
                // number forwarded stays the same.
                held = datagram;
                return out;
            case 17:
                out.push_back(datagram);
                out.push_back(held);
                return out;
            case 24:  // frame 6's first packet is corrupted on the way
                // The damaged packet must be refused and then rebuilt from parity like a lost one.
                // Together with frame 2 that gives the two recovered packets expected below.
                out.push_back(flipped(datagram, 100));
                return out;
            default:
                break;
        }
        // Moves the datagram, so it has to come after every case that copies from it.
        out.push_back(std::move(datagram));
        return out;
    });
    ASSERT_EQ(relay.failure(), "");
    startSender(relay.port());
    receiver->recordRoundTrip(12.5);
    // 13 frames of 4 make 52; minus 3 dropped, plus 4 duplicates and 30 forgeries, 83 datagrams
    // leave the relay.
    ASSERT_NO_FATAL_FAILURE(sendFrames(0, 12, relay, 13 * 4 - 3 + 4 + 30));

    // Frame 10 is the next key frame after the loss, as unitFor makes every tenth one, and
    // delivery resumes with it.
    EXPECT_EQ(arrivedSequences(), (std::set<std::uint64_t>{0, 1, 2, 3, 4, 6, 7, 8, 10, 11, 12}))
        << "frame 5 was lost; frame 9, a delta after it, waits for the key frame";
    const auto& counters = receiver->counters();
    EXPECT_EQ(counters.recoveredPackets, 2u);
    EXPECT_EQ(counters.keyFrameRequests, 1u);
    EXPECT_EQ(counters.framesDropped, 1u);
    EXPECT_EQ(sendErrors, 0);

    receiverQueue->advance(SimulatedVideoReceiver::kStatisticsInterval);
    auto sent = sentMessages();
    std::vector<ControlMessage::Case<Kind::streamConfigurationReady>> ready;
    std::vector<ReceiverStatistics> statistics;
    int keyFrameRequests = 0;
    for (const auto& message : sent) {
        if (auto* r = message.getIf<Kind::streamConfigurationReady>()) ready.push_back(*r);
        if (auto* st = message.getIf<Kind::statistics>()) statistics.push_back(st->payload);
        if (message.getIf<Kind::requestKeyFrame>()) ++keyFrameRequests;
    }
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].configurationID, *Uuid::parse("11111111-2222-4333-8444-555555555555"));
    EXPECT_EQ(keyFrameRequests, 1);
    ASSERT_EQ(statistics.size(), 1u);
    // 13 frames less 5 and 9. This would also expose frame 3 being delivered twice, which the set
    // above cannot show.
    EXPECT_EQ(statistics[0].framesEnqueued, 11u);
    EXPECT_EQ(statistics[0].framesDropped, 1u);
    // Frame 5's two packets, and the rebuilt packets of frames 2 and 6 that
    // never arrived.
    EXPECT_EQ(statistics[0].packetsLost, 4u);
    EXPECT_EQ(statistics[0].roundTripMilliseconds, 12.5);
    // Shows that the losses counted above are the relay's and not datagrams dropped by the
    // system's socket buffer.
    EXPECT_EQ(receiver->kernelDropCount(), 0u);

    // The next report counts only its own interval.
    receiverQueue->advance(SimulatedVideoReceiver::kStatisticsInterval);
    sent = sentMessages();
    const auto* last = sent.back().getIf<Kind::statistics>();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->payload.framesEnqueued, 0u);
    EXPECT_EQ(last->payload.packetsLost, 0u);
}

TEST_F(VideoStreamEndToEnd, WithoutReadyAnswersTheStreamStillFlows) {
    // The old receiver is cancelled and its queue drained before messages is cleared, so index 0
    // below belongs to the new receiver.
    receiver->cancel();
    receiverQueue->runUntilIdle();
    SimulatedVideoReceiver::Options options;
    options.receiver = receiverID;
    options.videoKey = stream.videoKey;
    options.answersStreamConfigurationReady = false;
    options.capabilities.nativeWidth = 1920;
    options.capabilities.nativeHeight = 1080;
    options.capabilities.maximumRefreshRate = 60;
    messages.clear();
    receiver = SimulatedVideoReceiver::create(runtime.context(), receiverQueue, options,
                                              [this](ControlMessage message) {
                                                  std::lock_guard guard(lock);
                                                  messages.push_back(std::move(message));
                                              });
    const std::error_code opened = receiver->start();
    ASSERT_FALSE(opened) << "the receiver's video channel did not open: " << opened.message();
    const auto* ready = messages.at(0).getIf<Kind::receiverReady>();
    ASSERT_NE(ready, nullptr);
    // The new receiver issued its own token, so the host's side is derived again; packets sealed
    // for the first one would not match.
    stream.token = ready->videoSessionToken;
    stream.streamID = StreamIdentifier::make(stream.token);
    stream.protector = VideoFrameProtector(stream.videoKey, stream.streamID);
    stream.authenticator = VideoPacketAuthenticator(stream.videoKey, stream.token);
    receiver->handleControlMessage(ControlMessage::make<Kind::streamConfiguration>(
        StreamConfiguration{Uuid(), receiverID, DisplayMode{1920, 1080, 1.0, 60}, VideoCodec::hevc,
                            20'000'000, receiver->videoPort(), stream.token, VideoColorMode::sdr}));
    test::LossyRelay relay(receiver->videoPort(), [](std::size_t, Bytes datagram) {
        return std::vector<Bytes>{datagram};
    });
    ASSERT_EQ(relay.failure(), "");
    startSender(relay.port());
    // One key frame and one delta, four datagrams each, pass through unchanged: 8.
    ASSERT_NO_FATAL_FAILURE(sendFrames(0, 1, relay, 8));
    EXPECT_EQ(arrivedSequences(), (std::set<std::uint64_t>{0, 1}));
    for (const auto& message : sentMessages()) {
        EXPECT_EQ(message.getIf<Kind::streamConfigurationReady>(), nullptr);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
