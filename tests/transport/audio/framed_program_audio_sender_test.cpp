/*
 * Tests the sender that writes audio packets as length-prefixed records on a stream. Most tests
 * use a rig in which a manual runner executes the sender's work and a fake stream holds every
 * write open, so the test decides when a write ends and with what result. Sent packets take effect
 * only once the runner has run, and each completion must be followed by another run before the
 * next write shows. The last test uses a real socket pair to check the bytes on the wire.
 */
#include "transport/audio/framed_program_audio_sender.hpp"

#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>

#include "core/support/big_endian.hpp"
#include "tests/transport/audio/audio_transport_support.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Holds each write's completion until the test finishes it.
class HeldStream final : public FramedVideoConnection {
public:
    void start() override { ++starts; }
    void send(Bytes message, std::function<void(std::error_code)> completion) override {
        writes.push_back(std::move(message));
        completions.push_back(std::move(completion));
    }
    void cancel() override { ++cancels; }
    // Finishes the oldest open write, so at least one must be outstanding. The callback is moved
    // out and erased before it is called, because it may lead to another send, which would append
    // to the same vector.
    void complete(std::error_code error = {}) {
        auto completion = std::move(completions.front());
        completions.erase(completions.begin());
        completion(error);
    }

    std::vector<Bytes> writes;
    std::vector<std::function<void(std::error_code)>> completions;
    int starts = 0;
    int cancels = 0;
};

// The members are built in declaration order, and the sender needs the runner and the stream
// first. The callbacks capture this, so the rig has to stay where it was constructed.
struct FramedRig {
    explicit FramedRig(bool alreadyStarted = true)
        : runner(std::make_shared<ManualTaskRunner>()),
          stream(std::make_shared<HeldStream>()),
          sender(FramedProgramAudioSender::create(runner, stream, alreadyStarted)) {
        sender->onPacketDropped = [this] { ++dropped; };
        sender->onError = [this](std::error_code error) { errors.push_back(error); };
        sender->start();
        runner->runUntilIdle();
    }
    // Skips the four length bytes and parses the rest as a packet. An index past the recorded
    // writes throws through at().
    std::uint64_t sequenceOfWrite(std::size_t i) const {
        const Bytes& record = stream->writes.at(i);
        return std::get<ProgramAudioPacket>(ProgramAudioPacket::parse(ByteView(record).subspan(4)))
            .header.sequence;
    }
    void complete(std::error_code error = {}) {
        stream->complete(error);
        runner->runUntilIdle();
    }

    std::shared_ptr<ManualTaskRunner> runner;
    std::shared_ptr<HeldStream> stream;
    std::shared_ptr<FramedProgramAudioSender> sender;
    int dropped = 0;
    std::vector<std::error_code> errors;
};

// Sequence 0 goes into flight and 1 to 8 fill the backlog. Sequence 9 then pushes out 1, which
// leaves 2 to 9 waiting, so nine records are written in all.
TEST(FramedProgramAudioSender, OneWriteInFlightAndABacklogOfEight) {
    FramedRig rig;
    EXPECT_EQ(rig.stream->starts, 0);  // already started by its creator
    for (std::uint64_t s = 0; s < 10; ++s) rig.sender->send(test::sealedPacket(s));
    rig.runner->runUntilIdle();
    ASSERT_EQ(rig.stream->writes.size(), 1u);
    EXPECT_EQ(rig.sender->pendingCount(), 8u);
    EXPECT_EQ(rig.dropped, 1);  // the oldest waiting, sequence 1; never the one in flight
    // Eight completions each release one waiting packet; the ninth ends the last write and leaves
    // the sender idle.
    for (int i = 0; i < 8; ++i) rig.complete();
    rig.complete();
    EXPECT_FALSE(rig.sender->isSending());
    ASSERT_EQ(rig.stream->writes.size(), 9u);
    EXPECT_EQ(rig.sequenceOfWrite(0), 0u);
    EXPECT_EQ(rig.sequenceOfWrite(1), 2u);
    EXPECT_EQ(rig.sequenceOfWrite(8), 9u);
    EXPECT_EQ(rig.sender->writtenRecordCount(), 9u);
}

// Sequence 0 fails and is not retried: the error is reported once, and the second write carries
// sequence 1.
TEST(FramedProgramAudioSender, AFailedWriteReportsAndTheNextIsWritten) {
    FramedRig rig;
    for (std::uint64_t s = 0; s < 3; ++s) rig.sender->send(test::sealedPacket(s));
    rig.runner->runUntilIdle();
    rig.complete(std::make_error_code(std::errc::broken_pipe));
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_EQ(rig.errors[0], std::errc::broken_pipe);
    ASSERT_EQ(rig.stream->writes.size(), 2u);
    EXPECT_EQ(rig.sequenceOfWrite(1), 1u);
}

TEST(FramedProgramAudioSender, CancelDuringAWriteEndsItQuietly) {
    // Passing false leaves starting the stream to the sender, hence the one start expected here.
    FramedRig rig(false);
    EXPECT_EQ(rig.stream->starts, 1);
    rig.sender->send(test::sealedPacket(0));
    rig.sender->send(test::sealedPacket(1));
    rig.runner->runUntilIdle();
    rig.sender->cancel();
    rig.sender->cancel();
    // Checked without running the runner, so cancel must reach the stream before it returns, and
    // the second cancel must not reach it again.
    EXPECT_EQ(rig.stream->cancels, 1);
    // The held write now fails late. After a cancel this must neither report an error nor release
    // sequence 1, and the packet sent afterwards is discarded without counting as dropped.
    rig.complete(std::make_error_code(std::errc::broken_pipe));
    rig.sender->send(test::sealedPacket(2));
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.stream->writes.size(), 1u);
    EXPECT_TRUE(rig.errors.empty());
    EXPECT_EQ(rig.dropped, 0);
}

// Over a real socket pair: each record is the big-endian length, then the
// packet's datagram bytes. The smallest packet is 56 bytes (one frame).
TEST(FramedProgramAudioSender, WritesLengthPrefixedRecordsOnTheStream) {
    IoRuntime runtime(1);
    asio::local::stream_protocol::socket hostEnd(runtime.context());
    asio::local::stream_protocol::socket receiverEnd(runtime.context());
    asio::local::connect_pair(hostEnd, receiverEnd);
    auto queue = runtime.makeQueue("app.quorvel.audio.usb.sender");
    auto sender = FramedProgramAudioSender::create(
        queue, makeSocketFramedVideoConnection(std::move(hostEnd)), true);
    sender->start();
    const auto small = test::sealedPacket(0, 1);
    const auto large = test::sealedPacket(1, 240);
    sender->send(small);
    sender->send(large);
    // Two records: a four-byte length with 56 bytes, then a four-byte length with 1012. The 240
    // frames take 960 bytes, and the other 52 are the same overhead that makes one frame 56 bytes.
    Bytes wire(4 + 56 + 4 + 1012);
    // Blocks until the whole buffer is full, so the comparisons below never see a partial record.
    asio::read(receiverEnd, asio::buffer(wire));
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x38}));
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 60), small.serialized());
    // 0x03F4 is 1012, and the second record starts at offset 60, right after 4 + 56 bytes.
    EXPECT_EQ(Bytes(wire.begin() + 60, wire.begin() + 64), (Bytes{0x00, 0x00, 0x03, 0xF4}));
    EXPECT_EQ(Bytes(wire.begin() + 64, wire.end()), large.serialized());
    sender->cancel();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
