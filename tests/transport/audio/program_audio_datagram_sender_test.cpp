/*
 * Drives the paced audio sender on a hand-moved clock with a recording sink, then checks the UDP
 * sink over loopback. SenderRig joins the parts: packets enter through send, the runner carries
 * the queued work, and the sink notes the bytes and time of each attempt. The tests hand packets
 * over, move time forward, and then compare the sink's record with the sender's counters and
 * callbacks. The UDP test uses real sockets instead and reads the result from the error code that
 * send returns.
 */
#include "transport/audio/program_audio_datagram_sender.hpp"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <set>

#include "tests/transport/audio/audio_transport_support.hpp"
#include "transport/audio/udp_program_audio_datagram_sink.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
// Clock readings are in nanoseconds, so differences are divided by this before they are compared
// with whole milliseconds.
constexpr std::uint64_t kMs = 1'000'000;

struct SenderRig {
    // The delay is in milliseconds; nullopt asks for no copies. The members are initialised in
    // declaration order, so runner exists before the sink takes a reference to it and before the
    // sender receives both.
    explicit SenderRig(std::optional<std::uint64_t> copyDelay = std::nullopt)
        : runner(std::make_shared<ManualTaskRunner>()),
          sink(std::make_shared<test::RecordingDatagramSink>(*runner)),
          sender(ProgramAudioDatagramSender::create(runner, sink, copyDelay)) {
        // These callbacks capture this, so a rig must stay where it was built; copying or moving
        // it would leave them pointing at the old object. They are set before start, so nothing
        // reported from then on is missed.
        sender->onPacketDropped = [this] { ++dropped; };
        sender->onError = [this](std::error_code error) { errors.push_back(error); };
        sender->start();
        runner->runUntilIdle();
    }
    // Spacing between neighbouring sends in whole milliseconds; the division drops any fraction.
    // With fewer than two sends the loop does not run and the result is empty.
    std::vector<std::uint64_t> gaps() const {
        std::vector<std::uint64_t> result;
        for (std::size_t i = 1; i < sink->sent.size(); ++i) {
            result.push_back((sink->sent[i].at - sink->sent[i - 1].at) / kMs);
        }
        return result;
    }
    // Reads the number back from the recorded bytes, so it checks the wire form too. An index past
    // the end or bytes that do not parse throw and fail the test.
    std::uint64_t sequenceOf(std::size_t i) const {
        return std::get<ProgramAudioPacket>(ProgramAudioPacket::parse(sink->sent.at(i).bytes))
            .header.sequence;
    }

    std::shared_ptr<ManualTaskRunner> runner;
    std::shared_ptr<test::RecordingDatagramSink> sink;
    std::shared_ptr<ProgramAudioDatagramSender> sender;
    int dropped = 0;
    std::vector<std::error_code> errors;
};

// Ten packets in one burst leave 2 ms apart, 1 ms while 8 or more wait: a
// burst or a capture stall drains instead of delaying every later packet.
TEST(ProgramAudioDatagramSender, PacesABurstAtTwoMillisecondsWithOrWithoutCopies) {
    // A delay of zero must act like no delay at all: ten packets give ten datagrams, not twenty.
    for (std::optional<std::uint64_t> copies :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
        SenderRig rig(copies);
        EXPECT_EQ(rig.sink->starts, 1);
        for (std::uint64_t s = 0; s < 10; ++s) rig.sender->send(test::sealedPacket(s));
        rig.runner->advance(100ms);
        ASSERT_EQ(rig.sink->sent.size(), 10u);
        // The gap is chosen as a packet leaves. Packet 0 goes before the rest are queued, so 2 ms
        // follow. Packet 1 leaves eight waiting, hence the single 1 ms; packet 2 leaves seven, and
        // from there the spacing stays at 2 ms.
        EXPECT_EQ(rig.gaps(), (std::vector<std::uint64_t>{2, 1, 2, 2, 2, 2, 2, 2, 2}));
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(rig.sequenceOf(i), i);
    }
}

// One block per 5 ms with a 20 ms capture stall: the backlog is gone within
// a few packets, so later packets leave as they come.
TEST(ProgramAudioDatagramSender, RecoversFromACaptureStall) {
    SenderRig rig;
    std::uint64_t sequence = 0;
    std::vector<std::uint64_t> handedAt;
    for (int tick = 0; tick < 40; ++tick) {
        // Ticks 6 to 9 deliver nothing and tick 10 delivers five at once: its own packet and the
        // four held back, so the total is still 40.
        const int count = tick == 10 ? 5 : (tick > 5 && tick < 10 ? 0 : 1);
        for (int i = 0; i < count; ++i) {
            handedAt.push_back(rig.runner->now());
            rig.sender->send(test::sealedPacket(sequence++));
        }
        rig.runner->advance(5ms);
    }
    rig.runner->advance(50ms);
    ASSERT_EQ(rig.sink->sent.size(), sequence);
    const std::size_t last = sequence - 1;
    // Equal times mean that the last packet met an empty queue and was not held at all.
    EXPECT_EQ(rig.sink->sent[last].at, handedAt[last]);
    std::uint64_t worst = 0;
    for (std::size_t i = 0; i < sequence; ++i) {
        worst = std::max(worst, rig.sink->sent[i].at - handedAt[i]);
    }
    // The five packets of tick 10 leave at 0, 2, 4, 6 and 8 ms, so the last waits 8 ms. The packet
    // handed over at 5 ms leaves at 10, the one at 10 leaves at 12, and the one at 15 leaves at
    // once.
    EXPECT_LE(worst, 10 * kMs);
}

TEST(ProgramAudioDatagramSender, CopiesAreByteIdenticalAndAtLeastTheDelayLate) {
    SenderRig rig(40);
    rig.sender->send(test::sealedPacket(5));
    // One millisecond short of the delay only the primary has left, which pins the copy to the 40
    // ms mark.
    rig.runner->advance(39ms);
    ASSERT_EQ(rig.sink->sent.size(), 1u);
    rig.runner->advance(1ms);
    ASSERT_EQ(rig.sink->sent.size(), 2u);
    EXPECT_EQ(rig.sink->sent[0].bytes, rig.sink->sent[1].bytes);
    EXPECT_GE(rig.sink->sent[1].at - rig.sink->sent[0].at, 40 * kMs);
    EXPECT_EQ(rig.sink->sent[0].bytes, test::sealedPacket(5).serialized());
}

TEST(ProgramAudioDatagramSender, FullQueueDropsACopyFirstThenTheOldestPrimary) {
    SenderRig rig(40);
    // The first packet leaves at once; the next 64 fill the queue.
    for (std::uint64_t s = 0; s <= 64; ++s) rig.sender->send(test::sealedPacket(s));
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.sender->pendingCount(), 64u);
    EXPECT_EQ(rig.dropped, 0);
    // No copy is due yet, so the queue holds primaries alone and one of them has to make room.
    rig.sender->send(test::sealedPacket(65));
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.dropped, 1);  // the oldest primary, sequence 1
    EXPECT_EQ(rig.sender->droppedPacketCount(), 1u);
    // 40 ms on, 20 more have left and the copies of 0 and the first of the
    // queue come due; a copy arriving at a full queue evicts a primary.
    rig.runner->advance(40ms);
    // Taken as a baseline, so that the later check counts only drops caused by the packets sent
    // next.
    const int droppedBefore = rig.dropped;
    for (std::uint64_t s = 66; s < 90; ++s) rig.sender->send(test::sealedPacket(s));
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.sender->pendingCount(), 64u);
    // Waiting copies were sacrificed first: no primary reported for these.
    EXPECT_EQ(rig.dropped, droppedBefore);
    rig.runner->advance(1s);
    // Copies carry the sequence of their primary, so this set covers both. Sequence 1 was evicted
    // before it left and therefore must not show up in either form.
    std::set<std::uint64_t> leftPrimary;
    for (std::size_t i = 0; i < rig.sink->sent.size(); ++i) leftPrimary.insert(rig.sequenceOf(i));
    EXPECT_FALSE(leftPrimary.contains(1));
    EXPECT_TRUE(leftPrimary.contains(89));
}

TEST(ProgramAudioDatagramSender, CopyComingDueAtAFullQueueOfPrimariesEvictsTheOldest) {
    SenderRig rig(40);
    rig.sender->send(test::sealedPacket(0));
    rig.runner->advance(39ms);
    // At 39 ms the queue is empty, so packet 1 leaves at once and 2 to 65 fill all 64 places with
    // primaries.
    for (std::uint64_t s = 1; s <= 65; ++s) rig.sender->send(test::sealedPacket(s));
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.sender->pendingCount(), 64u);
    EXPECT_EQ(rig.dropped, 0);
    rig.runner->advance(1ms);  // the copy of 0 comes due: 2 goes
    EXPECT_EQ(rig.dropped, 1);
    rig.runner->advance(1ms);
    ASSERT_EQ(rig.sink->sent.size(), 3u);
    // The sends are 0 at 0 ms, 1 at 39 ms and 3 at 41 ms. The copy of 0 took the place of 2 but
    // did not overtake 3.
    EXPECT_EQ(rig.sequenceOf(2), 3u);
}

TEST(ProgramAudioDatagramSender, FullSocketBufferLosesTheDatagramOtherErrorsFailOnce) {
    SenderRig rig;
    // One error is used up per send. The first three mean a full buffer and cost one datagram
    // each; the other two are real failures, of which only the first is reported.
    rig.sink->nextErrors = {std::make_error_code(std::errc::resource_unavailable_try_again),
                            std::make_error_code(std::errc::no_buffer_space),
                            std::make_error_code(std::errc::operation_would_block),
                            std::make_error_code(std::errc::connection_refused),
                            std::make_error_code(std::errc::network_unreachable)};
    for (std::uint64_t s = 0; s < 8; ++s) rig.sender->send(test::sealedPacket(s));
    rig.runner->advance(100ms);
    EXPECT_EQ(rig.sink->sent.size(), 8u);  // draining goes on after the failure
    EXPECT_EQ(rig.sender->lostDatagramCount(), 3u);
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_EQ(rig.errors[0], std::errc::connection_refused);
    // Eight attempts less five errors leave three sent; the sink records failed attempts as well,
    // which is why its list holds eight.
    EXPECT_EQ(rig.sender->sentDatagramCount(), 3u);
}

TEST(ProgramAudioDatagramSender, CancelEndsEverythingAndIsIdempotent) {
    SenderRig rig(40);
    rig.sender->send(test::sealedPacket(0));
    rig.sender->send(test::sealedPacket(1));
    rig.runner->runUntilIdle();
    rig.sender->cancel();
    rig.sender->cancel();
    EXPECT_EQ(rig.sink->cancels, 1);
    // Neither a late packet nor a second start may revive a cancelled sender. Packet 1 and the
    // copy of 0 vanish without being reported as drops.
    rig.sender->send(test::sealedPacket(2));
    rig.sender->start();
    rig.runner->advance(1s);
    EXPECT_EQ(rig.sink->sent.size(), 1u);
    EXPECT_EQ(rig.sink->starts, 1);
    EXPECT_EQ(rig.dropped, 0);
    EXPECT_TRUE(rig.errors.empty());
}

// The real socket: one datagram is the packet's bytes exactly, sent to the
// announced port; a socket that cannot start fails the first send.
TEST(UdpProgramAudioDatagramSink, SendsThePacketBytesAsOneDatagram) {
    IoRuntime runtime(1);
    // Port 0 lets the system pick a free port, which is read back below for the sink to aim at.
    asio::ip::udp::socket listener(runtime.context(),
                                   asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    UdpProgramAudioDatagramSink sink(
        runtime.context(), "127.0.0.1", listener.local_endpoint().port(),
        TransportParameters::interactiveVoiceUDP(ConnectionPolicy::automatic));
    sink.start();
    const auto packet = test::sealedPacket(3, 240);
    const auto header = packet.header.serialized();
    // The result is an error code, so false means that the datagram was accepted.
    EXPECT_FALSE(sink.send(header, packet.encryptedPayload, packet.authenticationTag));
    // Larger than the packet, so surplus bytes would show up in the size instead of being cut off.
    Bytes received(2000);
    asio::ip::udp::endpoint from;
    const std::size_t size = listener.receive_from(asio::buffer(received), from);
    received.resize(size);
    EXPECT_EQ(received, packet.serialized());
    EXPECT_EQ(from.port(), sink.localPort());
    sink.cancel();
    EXPECT_TRUE(sink.send(header, packet.encryptedPayload, packet.authenticationTag));

    UdpProgramAudioDatagramSink broken(
        runtime.context(), "not an address", 9,
        TransportParameters::interactiveVoiceUDP(ConnectionPolicy::automatic));
    // The bad address does not surface here; the failure is held until the first send returns it.
    broken.start();
    EXPECT_TRUE(broken.send(header, packet.encryptedPayload, packet.authenticationTag));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
