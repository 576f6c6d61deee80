/*
 * Covers both ends that accept program audio, over UDP datagrams and over length-prefixed TCP
 * records, together with the sequence window they use. A packet is validated against the stream
 * gate before it may take over the flow or move the window, so a forged one changes neither.
 * Sockets are real and work in the background, while owner callbacks and timeouts run on a manual
 * runner. Tests therefore send, pump the runner until a condition holds, and then check the
 * collected results.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>
#include <random>

#include "core/support/big_endian.hpp"
#include "tests/transport/audio/audio_transport_support.hpp"
#include "transport/audio/framed_program_audio_receiver.hpp"
#include "transport/audio/program_audio_datagram_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using D = ProgramAudioSequenceDisposition;
// Genuine packets are sealed for this stream, and the gate is set to expect it.
constexpr std::uint16_t kStream = 9;

TEST(ProgramAudioSequenceWindow, ClassifiesAgainstTheLast64) {
    ProgramAudioSequenceWindow window;
    EXPECT_EQ(window.insert(10), std::nullopt);
    EXPECT_EQ(window.insert(12), std::nullopt);
    // 11 is below the highest but new, so it is accepted late; its second arrival is a duplicate.
    EXPECT_EQ(window.insert(11), D::reordered);
    EXPECT_EQ(window.insert(11), D::duplicate);
    EXPECT_EQ(window.insert(12), D::duplicate);
    EXPECT_EQ(window.insert(100), std::nullopt);
    // With 100 as the highest, 37 is 63 behind and just fits in the 64 places; 36 is 64 behind and
    // falls out.
    EXPECT_EQ(window.insert(37), D::reordered);
    EXPECT_EQ(window.insert(36), D::tooOld);
    EXPECT_EQ(window.insert(37), D::duplicate);
    // Shifting a 64-bit mask by 64 is undefined in C++, which makes this jump a boundary worth its
    // own check.
    EXPECT_EQ(window.insert(164), std::nullopt);  // a jump of 64 keeps only the new highest
    EXPECT_EQ(window.seenMask, 1u);
    // 164 - 101 = 63, the last place in the window, and the jump cleared it, so 101 counts as new.
    EXPECT_EQ(window.insert(101), D::reordered);
}

// A fresh gate for each receiver, holding the test key and token. The stream ID has to be set
// before packets arrive, as it is part of what they are matched against.
std::shared_ptr<ProgramAudioStreamGate> gate() {
    auto gate = std::make_shared<ProgramAudioStreamGate>(
        ProgramAudioPacketProtector(test::audioKey(), test::audioToken()));
    gate->setStreamID(kStream);
    return gate;
}

ProgramAudioPacket forged(std::uint64_t sequence) {
    // Right shape and stream, wrong key.
    const ProgramAudioPacketProtector other(test::audioKey(0x99), test::audioToken());
    return std::get<ProgramAudioPacket>(other.seal(Bytes(960, 1), kStream, sequence, 5));
}

// What the owner was told, in order of arrival. Exact comparisons of these lists also catch
// anything delivered or reported in excess.
struct Received {
    std::vector<std::uint64_t> sequences;
    std::vector<D> dispositions;
    std::vector<std::error_code> errors;
    std::vector<Bytes> plaintexts;
};

// Works for both receivers because they share these callback names. The callbacks keep a reference
// to the target, so it must outlive them.
template <class Receiver>
void collect(Receiver& receiver, Received& into) {
    receiver.onPacket = [&into](const ProgramAudioPacket& packet, const Bytes& plaintext) {
        into.sequences.push_back(packet.header.sequence);
        into.plaintexts.push_back(plaintext);
    };
    receiver.onSequenceDisposition = [&into](D d) { into.dispositions.push_back(d); };
    receiver.onError = [&into](std::error_code e) { into.errors.push_back(e); };
}

class DatagramReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        receiver = ProgramAudioDatagramReceiver::create(
            runtime.context(), runner, ConnectionPolicy::automatic, "127.0.0.1",
            ProgramAudioStreamGate::validator(gate()), "127.0.0.1");
        collect(*receiver, received);
        std::optional<std::uint16_t> ready;
        receiver->onReady = [&ready](std::uint16_t port) { ready = port; };
        ASSERT_FALSE(receiver->start());
        // Readiness is reported through the runner, so it must run before the port can be
        // compared.
        runner->runUntilIdle();
        ASSERT_EQ(ready, receiver->port());
        // Set only after the start, when the receiver knows its port.
        target = {asio::ip::make_address("127.0.0.1"), receiver->port()};
    }
    void TearDown() override {
        // Stops the receiver, then runs what is still queued while the fixture's members exist.
        receiver->stop();
        runner->runUntilIdle();
    }
    asio::ip::udp::socket socketOn(const char* address) {
        return asio::ip::udp::socket(runtime.context(),
                                     asio::ip::udp::endpoint(asio::ip::make_address(address), 0));
    }
    void send(asio::ip::udp::socket& from, ByteView bytes) {
        from.send_to(asio::buffer(bytes.data(), bytes.size()), target);
    }
    void sendGenuine(asio::ip::udp::socket& from, std::uint64_t sequence) {
        send(from, test::sealedPacket(sequence, 240, kStream).serialized());
    }
    // Both counts are lower limits, because datagrams are handled in the background. Refusals are
    // waited for as well, so that a later check that nothing changed is not simply made too soon.
    bool waitHandled(std::size_t packets, std::uint64_t refused) {
        return test::pumpUntil(*runner, [&] {
            return received.sequences.size() >= packets &&
                   receiver->refusedDatagramCount() >= refused;
        });
    }

    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<ProgramAudioDatagramReceiver> receiver;
    asio::ip::udp::endpoint target;
    Received received;
};

// The fault of an unchecked validator: one forged datagram of the right shape
// would take the flow over and push the window ahead of the genuine stream.
TEST_F(DatagramReceiverTest, ForgedPacketsTakeNothingOverAndGenuineAudioContinues) {
    auto host = socketOn("127.0.0.1");
    auto hostOtherPort = socketOn("127.0.0.1");
    auto otherHost = socketOn("127.0.0.2");
    for (std::uint64_t s = 0; s < 3; ++s) sendGenuine(host, s);
    ASSERT_TRUE(waitHandled(3, 0));
    send(hostOtherPort, forged(1'000).serialized());
    send(otherHost, forged(2'000).serialized());
    sendGenuine(otherHost, 3'000);  // right key, wrong host
    // The three refusals are a wrong key from another port, a wrong key from another host, and the
    // right key from a host that is not expected.
    ASSERT_TRUE(waitHandled(3, 3));
    // Had 1,000 entered the window, the genuine packets 3 to 5 sent next would be too old.
    EXPECT_EQ(receiver->sequenceWindow().highestSequence, 2u);
    // The first genuine source counts as a takeover itself, so one means that no other followed.
    EXPECT_EQ(receiver->takeoverCount(), 1u);
    for (std::uint64_t s = 3; s < 6; ++s) sendGenuine(host, s);
    ASSERT_TRUE(waitHandled(6, 3));
    EXPECT_EQ(received.sequences, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(received.plaintexts[0].size(), 960u);
    EXPECT_TRUE(received.errors.empty());
    EXPECT_EQ(receiver->takeoverCount(), 1u);
}

TEST_F(DatagramReceiverTest, CopiesLeaveSilentlyReorderedAndTooOldAreReported) {
    auto host = socketOn("127.0.0.1");
    // 100, 102 and 101 are delivered. The second 100 and 101 are dropped without a report, and 36
    // is too old, being 66 behind 102.
    for (std::uint64_t s : {100u, 100u, 102u, 101u, 101u, 36u}) sendGenuine(host, s);
    // A new source of the same host with the genuine stream takes over.
    auto reconnected = socketOn("127.0.0.1");
    sendGenuine(reconnected, 103);
    ASSERT_TRUE(waitHandled(4, 0));
    // Reports are counted apart from packets, so they get a wait of their own.
    ASSERT_TRUE(test::pumpUntil(*runner, [&] { return received.dispositions.size() >= 2; }));
    EXPECT_EQ(received.sequences, (std::vector<std::uint64_t>{100, 102, 101, 103}));
    EXPECT_EQ(received.dispositions, (std::vector<D>{D::reordered, D::tooOld}));
    EXPECT_EQ(receiver->takeoverCount(), 2u);
}

// Seeded: random and mutated datagrams of 0 to 65,507 bytes are each a
// counted refusal; none reaches the owner, none stops the genuine stream.
TEST_F(DatagramReceiverTest, RandomAndMutatedDatagramsAreCountedDrops) {
    auto host = socketOn("127.0.0.1");
    sendGenuine(host, 0);
    ASSERT_TRUE(waitHandled(1, 0));
    // The engine's output for a given seed is fixed by the C++ standard, but the size distribution
    // is not, so the sizes can differ between standard libraries.
    std::mt19937 random(11);
    const Bytes genuine = test::sealedPacket(1, 240, kStream).serialized();
    constexpr int kDatagrams = 300;
    for (int i = 0; i < kDatagrams; ++i) {
        Bytes bytes;
        if (i % 2 == 0) {
            // 65,507 is the largest UDP payload over IPv4: 65,535 less 20 bytes of IP header and 8
            // of UDP header. Size 0 is possible too, and an empty datagram must also be counted.
            std::uniform_int_distribution<std::size_t> size(0, i % 10 == 0 ? 65'507 : 1'100);
            bytes.resize(size(random));
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        } else {
            bytes = genuine;
            // Flips exactly one bit, so the datagram always differs from the genuine one, whether
            // the bit falls in the header, the payload or the tag.
            bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        // One at a time: a burst of 64 KB datagrams would overflow the socket
        // buffer, and a datagram the kernel drops is nobody's count.
        send(host, bytes);
        ASSERT_TRUE(waitHandled(1, static_cast<std::uint64_t>(i + 1))) << i;
    }
    ASSERT_TRUE(waitHandled(1, kDatagrams));
    sendGenuine(host, 2);
    ASSERT_TRUE(waitHandled(2, kDatagrams));
    // Sequence 1 was only ever sent damaged, so it is missing; 2 still arrives because no refusal
    // moved the window.
    EXPECT_EQ(received.sequences, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(receiver->refusedDatagramCount(), static_cast<std::uint64_t>(kDatagrams));
}

class FramedReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A free port number, then the fixed-port listener on it.
        asio::ip::tcp::acceptor probe(runtime.context(), {asio::ip::make_address("127.0.0.1"), 0});
        const std::uint16_t port = probe.local_endpoint().port();
        probe.close();
        receiver = FramedProgramAudioReceiver::create(runtime.context(), runner, port,
                                                      ProgramAudioStreamGate::validator(gate()));
        collect(*receiver, received);
        ASSERT_FALSE(receiver->start());
        runner->runUntilIdle();
        target = {asio::ip::make_address("127.0.0.1"), port};
    }
    void TearDown() override {
        receiver->stop();
        runner->runUntilIdle();
    }
    asio::ip::tcp::socket connect() {
        asio::ip::tcp::socket socket(runtime.context());
        socket.connect(target);
        return socket;
    }
    // The wire form of one packet: a 32-bit big-endian length, then that many bytes.
    static Bytes record(const ProgramAudioPacket& packet) {
        Bytes bytes;
        appendBigEndian(bytes, static_cast<std::uint32_t>(packet.serializedLength()));
        appendBytes(bytes, packet.serialized());
        return bytes;
    }
    // A length with no body behind it, for showing that a bad value is refused before more bytes
    // are awaited.
    static Bytes lengthOnly(std::uint32_t length) {
        Bytes bytes;
        appendBigEndian(bytes, length);
        return bytes;
    }
    // Whether the receiver closed the stream (a read finds its end).
    bool closedByReceiver(asio::ip::tcp::socket& socket) {
        // A blocking read would stop the runner from being pumped. With nothing to read yet the
        // error is neither of the two below, so pumping goes on.
        socket.non_blocking(true);
        return test::pumpUntil(*runner, [&] {
            std::array<std::uint8_t, 1> byte{};
            std::error_code error;
            socket.read_some(asio::buffer(byte), error);
            // A close with unread data still waiting can reach the peer as a reset instead of an
            // orderly end, so both count.
            return error == asio::error::eof || error == asio::error::connection_reset;
        });
    }

    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<FramedProgramAudioReceiver> receiver;
    asio::ip::tcp::endpoint target;
    Received received;
};

TEST_F(FramedReceiverTest, FourCandidatesWaitThreeSecondsAndAFifthIsRefused) {
    std::vector<asio::ip::tcp::socket> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(connect());
        // Waiting after each connect makes sure that all four places are taken before the fifth
        // arrives.
        ASSERT_TRUE(test::pumpUntil(*runner, [&] {
            return receiver->candidateCount() == static_cast<std::size_t>(i + 1);
        }));
    }
    auto fifth = connect();
    EXPECT_TRUE(closedByReceiver(fifth));
    runner->advance(2999ms);
    // Turning the fifth away displaced none of the four, and at 2,999 ms none has run out of time.
    EXPECT_EQ(receiver->candidateCount(), 4u);
    runner->advance(1ms);
    EXPECT_EQ(receiver->candidateCount(), 0u);
    for (auto& socket : waiting) EXPECT_TRUE(closedByReceiver(socket));
    // Candidates that never sent a record time out without the owner hearing of it.
    EXPECT_TRUE(received.errors.empty());
}

TEST_F(FramedReceiverTest, BadCandidatesLeaveSilentlyBadActiveStreamsReport) {
    // A faulty ending for a stream: the bytes to send, whether to close the sending side after
    // them, and the error expected if the stream was active.
    struct Case {
        const char* what;
        Bytes tail;
        bool closeAfter;
        std::error_code expected;
    };
    const auto genuine = test::sealedPacket(50, 240, kStream);
    Bytes cut = record(genuine);
    // The length still promises the whole packet, but its last 10 bytes are missing.
    cut.resize(cut.size() - 10);
    const Case cases[] = {
        {"length 0", lengthOnly(0), false, ProgramAudioTransportErrorCase::invalidRecordLength},
        {"length 51", lengthOnly(51), false, ProgramAudioTransportErrorCase::invalidRecordLength},
        {"length 1013", lengthOnly(1013), false,
         ProgramAudioTransportErrorCase::invalidRecordLength},
        {"length 2^32 - 1", lengthOnly(0xFFFFFFFF), false,
         ProgramAudioTransportErrorCase::invalidRecordLength},
        {"cut in the body", cut, true, ProgramAudioTransportErrorCase::connectionClosed},
        {"cut in the length", Bytes{0, 0}, true, ProgramAudioTransportErrorCase::connectionClosed},
    };
    // Runs on across the cases because the window outlives each connection; a number used again
    // would be reported as a duplicate.
    std::uint64_t sequence = 0;
    for (const auto& c : cases) {
        // As a candidate: discarded without a word.
        auto candidate = connect();
        asio::write(candidate, asio::buffer(c.tail));
        // Closes only the sending side. The receiver sees the stream end in mid-record, while this
        // end can still read and notice the close.
        if (c.closeAfter) candidate.shutdown(asio::ip::tcp::socket::shutdown_send);
        EXPECT_TRUE(closedByReceiver(candidate)) << c.what;
        // As the active stream: reported once.
        auto active = connect();
        asio::write(active, asio::buffer(record(test::sealedPacket(sequence++, 240, kStream))));
        // A connection becomes active once its first genuine record is accepted; until then it is
        // a candidate and its faults would go unreported.
        ASSERT_TRUE(test::pumpUntil(*runner, [&] { return receiver->hasActiveConnection(); }));
        // Split across writes: the record is read whole all the same.
        const Bytes next = record(test::sealedPacket(sequence++, 240, kStream));
        // Three bytes stop inside the four-byte length, so the receiver has to keep a partial
        // length between reads.
        asio::write(active, asio::buffer(next.data(), 3));
        asio::write(active, asio::buffer(next.data() + 3, next.size() - 3));
        asio::write(active, asio::buffer(c.tail));
        if (c.closeAfter) active.shutdown(asio::ip::tcp::socket::shutdown_send);
        ASSERT_TRUE(test::pumpUntil(*runner, [&] { return !received.errors.empty(); })) << c.what;
        EXPECT_EQ(received.errors, (std::vector<std::error_code>{c.expected})) << c.what;
        EXPECT_FALSE(receiver->hasActiveConnection());
        // Cleared so that the next case waits for its own error and not for this one.
        received.errors.clear();
    }
    // Two records per active stream over six cases make 12. The damaged candidates added none.
    EXPECT_EQ(received.sequences.size(), sequence);
}

TEST_F(FramedReceiverTest, ForgedStreamCannotTakeOverAndDuplicatesAreReported) {
    auto genuine = connect();
    asio::write(genuine, asio::buffer(record(test::sealedPacket(0, 240, kStream))));
    ASSERT_TRUE(test::pumpUntil(*runner, [&] { return received.sequences.size() == 1; }));
    auto forger = connect();
    asio::write(forger, asio::buffer(record(forged(5'000))));
    EXPECT_TRUE(closedByReceiver(forger));
    // 5,000 was refused before it touched the window, so the genuine stream can go on from 0.
    EXPECT_EQ(receiver->sequenceWindow().highestSequence, 0u);
    for (std::uint64_t s : {1u, 1u, 2u}) {
        asio::write(genuine, asio::buffer(record(test::sealedPacket(s, 240, kStream))));
    }
    ASSERT_TRUE(test::pumpUntil(*runner, [&] { return received.sequences.size() == 3; }));
    EXPECT_EQ(received.sequences, (std::vector<std::uint64_t>{0, 1, 2}));
    // The second 1 is withheld from the owner but reported, unlike in the datagram receiver, where
    // duplicates pass in silence.
    EXPECT_EQ(received.dispositions, (std::vector<D>{D::duplicate}));
    // A genuine new stream (the tunnel reconnected) takes over.
    auto reconnected = connect();
    asio::write(reconnected, asio::buffer(record(test::sealedPacket(3, 240, kStream))));
    // The new stream's first valid record makes it the active one, and the receiver closes the
    // stream it replaces.
    EXPECT_TRUE(closedByReceiver(genuine));
    EXPECT_EQ(received.sequences.back(), 3u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
