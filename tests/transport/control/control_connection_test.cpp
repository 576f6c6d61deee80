/*
 * Exercises ControlConnection over real local streams while a manual runner supplies its queue and
 * its clock. On one side sits the connection; on the other is either a raw peer that writes and
 * reads bytes by hand or a second connection. A frame is a 4-byte big-endian length, a flag byte
 * (0 clear, 1 sealed) and a body, with the length counting flag and body. The tests follow the
 * connection from clear frames through the switch to sealed ones, then its timeouts, heartbeat,
 * closing and local-peer rule. Time moves with advance(), while pumpUntil lets socket traffic
 * through.
 */
#include "transport/control/control_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/domain_labels.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/secure_random.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/control/control_message_cases.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Case = ControlConnectionErrorCase;

// Keys are fresh 32-byte values, so no test can depend on a particular key.
SymmetricKey randomKey() {
    return SymmetricKey(secureRandomBytes(32));
}

// A complete ping message. Some tests pad it with trailing spaces, which JSON allows, to reach an
// exact frame size.
const std::string kPingJson = R"({"ping":{"sequence":1,"sentNanoseconds":2}})";

// What a connection reported.
struct Reports {
    std::vector<ControlMessage> messages;
    std::optional<Failure> error;
    std::vector<ControlConnectionState> states;
    std::vector<double> roundTrips;

    // Empty both when nothing was reported and when the failure belongs to another error type.
    std::optional<Case> errorCase() const { return error ? error->caseOf<Case>() : std::nullopt; }
    std::string errorText() const { return error ? error->userText : ""; }
    // Looks at the last state only, so it becomes true once cancelled is where the connection
    // ended up.
    bool cancelled() const {
        return !states.empty() && states.back() == ControlConnectionState::cancelled();
    }
};

// Makes a connection that records everything it reports and resumes reading after each message.
// The handlers hold the reports by reference, so these must outlive the connection. The caller
// still has to call start().
std::shared_ptr<ControlConnection> makeConnection(ManualTaskRunner& runner,
                                                  std::shared_ptr<ManualTaskRunner> shared,
                                                  std::shared_ptr<ControlStream> stream,
                                                  Reports& reports,
                                                  ControlConnectionTimeouts timeouts = {}) {
    (void)runner;
    // The second option is false here, which lets local stream pairs through; the peer policy test
    // at the end sets it to true.
    auto connection =
        ControlConnection::make(std::move(shared), std::move(stream), {true, false, timeouts, {}});
    // The handler is stored in the connection, so a strong pointer in it would form a cycle.
    std::weak_ptr<ControlConnection> weak = connection;
    connection->onMessage = [&reports, weak](ControlMessage message) {
        reports.messages.push_back(std::move(message));
        // Without this the reader would stop after the first clear message.
        if (auto c = weak.lock()) c->resumeReading();
    };
    connection->onError = [&reports](Failure failure) { reports.error = std::move(failure); };
    connection->onStateChange = [&reports](ControlConnectionState s) {
        reports.states.push_back(s);
    };
    connection->onRoundTripMeasurement = [&reports](double ms) {
        reports.roundTrips.push_back(ms);
    };
    return connection;
}

// The raw peer's blocking reads and writes run on a helper thread while the
// test thread keeps the connection's runner going.
template <class F>
auto whilePumping(ManualTaskRunner& runner, F&& work) {
    // The work runs on its own thread, so it should touch the raw peer only and leave the
    // connection to the test thread. If the pump gives up, the expectation fails, but get() still
    // waits for the work to finish.
    auto future = std::async(std::launch::async, std::forward<F>(work));
    EXPECT_TRUE(
        pumpUntil(runner, [&] { return future.wait_for(0s) == std::future_status::ready; }));
    return future.get();
}

class ControlConnectionTest : public ::testing::Test {
protected:
    // The connection sends only while its runner is pumped, so a plain blocking read on the test
    // thread could wait forever.
    Bytes readFrame() {
        return whilePumping(*runner, [&] { return peer->readFrame(); });
    }
    // A frame near 1 MiB can be larger than the socket buffers. The write then finishes only if
    // the connection reads meanwhile, which needs the pumping.
    void write(const Bytes& bytes) {
        whilePumping(*runner, [&] {
            peer->writeAll(bytes);
            return true;
        });
    }

    void SetUp() override {
        peer = rawPeer(runtime);
        // timeouts() is virtual and is called from SetUp rather than a constructor, so a derived
        // fixture's values take effect.
        connection = makeConnection(*runner, runner, peer->stream, reports, timeouts());
        connection->start();
        runner->runUntilIdle();
    }
    void TearDown() override {
        // Cancel, then drain, so the last callbacks run while the reports still exist. Tests whose
        // connection has already ended pass through here too.
        connection->cancel();
        runner->runUntilIdle();
    }
    virtual ControlConnectionTimeouts timeouts() const { return {}; }
    bool pumpUntilEnded() {
        return pumpUntil(*runner, [&] { return reports.error.has_value(); });
    }
    // The connection, sealed against the raw peer, which holds the matching
    // ciphers to seal what it sends and open what it reads.
    void seal() {
        // The connection seals with the host key and opens with the receiver key. The peer gets
        // the same two pairs of key and nonce prefix the other way round.
        auto hostKey = randomKey(), receiverKey = randomKey();
        connection->activateEncryption(hostKey, receiverKey, domain_labels::kHostControlNoncePrefix,
                                       domain_labels::kReceiverControlNoncePrefix, [] {});
        // The switch has to be carried out before the peer sends anything sealed; a sealed frame
        // that arrives earlier ends the connection.
        runner->runUntilIdle();
        peerSend.emplace(receiverKey, domain_labels::kReceiverControlNoncePrefix);
        peerOpen.emplace(hostKey, domain_labels::kHostControlNoncePrefix);
    }

    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::unique_ptr<RawPeer> peer;
    Reports reports;
    std::shared_ptr<ControlConnection> connection;
    std::optional<OrderedSessionCipher> peerSend;
    std::optional<OrderedSessionCipher> peerOpen;
};

TEST_F(ControlConnectionTest, ReportsReadyAtOnceForAStreamAlreadyStarted) {
    ASSERT_FALSE(reports.states.empty());
    // Ready is the first state of all; no setup or connecting state comes before it.
    EXPECT_EQ(reports.states.front(), ControlConnectionState::ready());
}

// The bytes to send, whether the peer closes its sending side afterwards, and the error text that
// must follow.
struct MalformedClearFrame {
    const char* what;
    Bytes bytes;
    bool closeAfter;
    std::string text;
};

TEST(ControlConnectionFraming, MalformedFramesBeforeTheSwitchEachEndTheConnection) {
    // 64 bytes that start with the magic of the compact motion packet. In a clear frame that must
    // be refused as an encryption state error, not as bad JSON.
    Bytes packet(64, 0);
    packet[0] = 'Q', packet[1] = 'V', packet[2] = 'I', packet[3] = 'M';
    // Only the length is sent in these rows, so the refusal has to come from the length alone.
    // 16,385 is one above the clear limit.
    auto header = [](std::uint32_t length) {
        Bytes out;
        appendBigEndian(out, length);
        return out;
    };
    auto text = [](Case c) { return std::string(ControlConnectionError(c).description()); };
    // In the last row the length 9 announces a flag and 8 body bytes, but only the flag and one
    // body byte arrive before the peer closes.
    const MalformedClearFrame cases[] = {
        {"length 0", header(0), false, text(Case::invalidFrameLength)},
        {"length above the clear limit", header(16'385), false, text(Case::invalidFrameLength)},
        {"sealed flag before the switch", frame(1, toBytes(kPingJson)), false,
         text(Case::invalidEncryptionState)},
        {"flag 2", frame(2, toBytes(kPingJson)), false, text(Case::invalidEncryptionState)},
        {"not JSON", frame(0, toBytes("{\"ping\":")), false, text(Case::protocolDecodeFailed)},
        {"two case keys", frame(0, toBytes(R"({"ping":{},"pong":{}})")), false,
         text(Case::protocolDecodeFailed)},
        {"compact motion packet in a clear frame", frame(0, packet), false,
         text(Case::invalidEncryptionState)},
        {"peer closes inside a header", Bytes{0, 0}, true, text(Case::connectionClosed)},
        {"peer closes inside a body", Bytes{0, 0, 0, 9, 0, '{'}, true,
         text(Case::connectionClosed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row ends its connection, so each needs a new one.
        IoRuntime runtime(2);
        auto runner = std::make_shared<ManualTaskRunner>();
        auto peer = rawPeer(runtime);
        Reports reports;
        auto connection = makeConnection(*runner, runner, peer->stream, reports);
        connection->start();
        peer->writeAll(c.bytes);
        // Shuts only the sending direction: the connection reads an end of stream while the peer's
        // socket stays open.
        if (c.closeAfter) ::shutdown(peer->fd, SHUT_WR);
        // Waiting for cancelled rather than for the error shows that bad input also ends the
        // connection. The error must have been reported by then.
        ASSERT_TRUE(pumpUntil(*runner, [&] { return reports.cancelled(); }));
        EXPECT_EQ(reports.errorText(), c.text);
        EXPECT_TRUE(reports.messages.empty());
    }
}

TEST_F(ControlConnectionTest, ClearLimitIsInclusiveAndClearPingsReachTheOwner) {
    // The body is 16,383 bytes; with the flag the length is 16,384, the largest a clear frame may
    // have.
    std::string body = kPingJson + std::string(16'383 - kPingJson.size(), ' ');
    peer->writeAll(frame(0, toBytes(body)));
    ASSERT_TRUE(pumpUntil(*runner, [&] { return !reports.messages.empty(); }));
    // A clear ping is handed to the owner, unlike a sealed one.
    EXPECT_TRUE(control_message::asPing(reports.messages.front()));
    // Before the switch no pong is answered.
    EXPECT_FALSE(reports.error);
}

TEST_F(ControlConnectionTest, SealedFramesRespectTheSealedLimitsAndRecords) {
    seal();
    // The plaintext is 1,048,551 bytes. Sealing adds 24 and the flag 1, so the length is exactly
    // 1,048,576, the sealed limit.
    std::string body = kPingJson + std::string(1'048'575 - 24 - kPingJson.size(), ' ');
    write(frame(1, peerSend->seal(toBytes(body))));
    // A sealed ping is answered with a sealed pong and not handed over.
    Bytes pong = readFrame();
    // Byte 4 is the flag. The size test keeps a short or empty read from going out of bounds and
    // makes it fail as flag 0.
    ASSERT_EQ(pong.size() > 5 ? pong[4] : 0, 1);
    // Skips the 4 length bytes and the flag; what follows is the sealed record.
    auto plaintext = peerOpen->open(ByteView(pong).subspan(5));
    auto answer = decodeJsonText<ControlMessage>(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    // The pong repeats the ping's sequence 1 and time 2, which is what lets the sender match it
    // and measure the round trip.
    EXPECT_EQ(control_message::asPong(answer), (control_message::Heartbeat{1, 2}));
    EXPECT_TRUE(reports.messages.empty());

    Bytes header;
    // One above the limit and with no body behind it, so the connection has to refuse as soon as
    // it has the length.
    appendBigEndian<std::uint32_t>(header, 1'048'577);
    peer->writeAll(header);
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(reports.errorCase(), Case::invalidFrameLength);
}

TEST_F(ControlConnectionTest, WriterRefusesAFrameAboveTheSealedLimit) {
    seal();
    // {"disconnect":{"reason":"…"}} is 28 bytes of JSON around the reason;
    // sealing adds 24 and the flag 1: a reason of n bytes makes L = n + 53.
    connection->send(control_message::disconnect(std::string(1'048'576 - 53, 'a')));
    Bytes largest = readFrame();
    // readFrame returns the header as well, so the length can be read at offset 0.
    EXPECT_EQ(*readBigEndian<std::uint32_t>(largest, 0), 1'048'576u);
    // One more character makes the length 1,048,577. The sender's own limit stops it, and the
    // failure ends the sending connection.
    connection->send(control_message::disconnect(std::string(1'048'577 - 53, 'a')));
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(reports.errorCase(), Case::invalidFrameLength);
}

TEST_F(ControlConnectionTest, MessagesQueuedBeforeTheSwitchLeaveClearAndLaterOnesSealed) {
    // Nothing has pumped the runner since this send, so the message is still queued when seal()
    // asks for the switch. The order of the calls decides which form a message takes, not the
    // moment it is written.
    connection->send(control_message::disconnect("before"));
    seal();
    connection->send(control_message::disconnect("after"));
    runner->runUntilIdle();
    Bytes first = readFrame();
    Bytes second = readFrame();
    ASSERT_GT(first.size(), 5u);
    ASSERT_GT(second.size(), 5u);
    EXPECT_EQ(first[4], 0);
    EXPECT_EQ(second[4], 1);
    auto plaintext = peerOpen->open(ByteView(second).subspan(5));
    // Opening with the peer's cipher proves that the second frame was really sealed with the new
    // key and not just flagged.
    EXPECT_NE(std::string(plaintext.begin(), plaintext.end()).find("after"), std::string::npos);
}

// Sealed relative motion travels as the compact packet, which cannot carry a
// delta of 2000.5: sent that way it ends the connection. A receiver's tool
// that asks for the JSON form gets it through, for the peer to judge.
TEST_F(ControlConnectionTest, SealedMotionAskedForAsJsonLeavesAsJson) {
    seal();
    // The sequence and the horizontal delta vary; the vertical delta stays 0.
    auto motion = [](std::uint64_t sequence, double delta) {
        return control_message::input(RemoteInputEnvelope{
            Uuid::random(), sequence, DeviceID::random(),
            RemoteInputEvent{RemoteInputEvent::RelativePointerMove{delta, 0}}, 5});
    };
    // A frame too short to hold a record gives empty bytes, so the checks that follow fail without
    // reading past its end.
    auto opened = [&](const Bytes& frame) {
        EXPECT_GT(frame.size(), 5u);
        return frame.size() > 5 ? peerOpen->open(ByteView(frame).subspan(5)) : Bytes{};
    };
    connection->send(motion(1, 12));
    // A delta of 12 fits the compact packet, so the plain send uses it.
    EXPECT_TRUE(RemoteInputMotionPacket::hasMagic(opened(readFrame())));
    connection->sendAsJson(motion(2, 2000.5));
    const Bytes json = opened(readFrame());
    const auto decoded = decodeJsonText<ControlMessage>(
        std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
    ASSERT_NE(control_message::asInput(decoded), nullptr);
    EXPECT_EQ(control_message::asInput(decoded)->event.value,
              (RemoteInputEvent{RemoteInputEvent::RelativePointerMove{2000.5, 0}}.value));
    // The large delta left as JSON without disturbing the connection, so the failure below comes
    // from the compact form alone.
    EXPECT_FALSE(reports.error);

    connection->send(motion(3, 2000.5));
    ASSERT_TRUE(pumpUntilEnded());
    // The error belongs to the motion packet and not to the control connection cases, so it is
    // looked up with that type.
    EXPECT_TRUE(reports.error->caseOf<RemoteInputMotionPacketError>().has_value());
}

// Frames that arrive in one piece are each handled in order, and a bad length
// behind them still ends the connection once they are through.
TEST_F(ControlConnectionTest, FramesArrivingTogetherAreEachHandledBeforeABadLength) {
    Bytes clear = frame(0, toBytes(R"({"disconnect":{"reason":"1"}})"));
    appendBytes(clear, frame(0, toBytes(R"({"disconnect":{"reason":"2"}})")));
    // A length one above the clear limit sits right behind two valid frames, in the same write.
    appendBigEndian<std::uint32_t>(clear, 16'385);
    peer->writeAll(clear);
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(reports.errorCase(), Case::invalidFrameLength);
    // Both messages arrive because the recording handler resumes reading after each one.
    ASSERT_EQ(reports.messages.size(), 2u);
    EXPECT_EQ(control_message::asDisconnect(reports.messages[1]), "2");
}

TEST_F(ControlConnectionTest, SealedFramesArrivingTogetherAreEachHandledBeforeABadLength) {
    seal();
    Bytes sealed;
    // Sealed one after another with the same cipher and sent in that order, as the receiving side
    // will open them.
    for (const char* reason : {"1", "2", "3"}) {
        auto json = std::string(R"({"disconnect":{"reason":")") + reason + "\"}}";
        appendBytes(sealed, frame(1, peerSend->seal(toBytes(json))));
    }
    // The limit after the switch is 1,048,576, so this is the smallest length that is refused.
    appendBigEndian<std::uint32_t>(sealed, 1'048'577);
    peer->writeAll(sealed);
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(reports.errorCase(), Case::invalidFrameLength);
    ASSERT_EQ(reports.messages.size(), 3u);
    EXPECT_EQ(control_message::asDisconnect(reports.messages[2]), "3");
}

// The host's limits without its heartbeat. Apart from what a test sends, the line is silent, so
// each test can meet one timeout alone.
class ControlConnectionSilence : public ControlConnectionTest {
protected:
    ControlConnectionTimeouts timeouts() const override {
        auto t = ControlConnectionTimeouts::host();
        t.heartbeatInterval = std::nullopt;  // the peer never answers anyway
        return t;
    }
};

TEST_F(ControlConnectionSilence, ClearHandshakeIsGuardedByTheHandshakeLimitNotTheIdleLimit) {
    // One clear message shows that the connection is alive and still in its handshake.
    peer->writeAll(frame(0, toBytes(kPingJson)));
    ASSERT_TRUE(pumpUntil(*runner, [&] { return !reports.messages.empty(); }));
    // A user typing a code or approving for minutes is not cut off at 30 s.
    runner->advance(179s);
    runner->runUntilIdle();
    EXPECT_FALSE(reports.error);
    // 179 s + 1 s reaches the handshake limit of 180 s. The 30 s idle limit passed long before and
    // did not fire, since it guards the sealed channel.
    runner->advance(1s);
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(reports.errorCase(), Case::handshakeTimedOut);
}

TEST_F(ControlConnectionSilence, AFrameThatStallsAfterItsFirstByteTimesOutAfterTenSeconds) {
    // Silence with no byte at all is not a stalled frame.
    runner->advance(11s);
    EXPECT_FALSE(reports.error);
    // The two bytes come through a real socket at an unknown moment. A higher task count shows
    // that the frame timer is armed; advancing before that would measure from the wrong start.
    auto armed = runner->pendingTaskCount();
    peer->writeAll(Bytes{0, 0});
    ASSERT_TRUE(pumpUntil(*runner, [&] { return runner->pendingTaskCount() > armed; }));
    runner->advance(9'999ms);
    EXPECT_FALSE(reports.error);
    // 9,999 ms + 1 ms is exactly the 10 s limit for a frame that has begun, so the timer fires on
    // the limit and not before it.
    runner->advance(1ms);
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(reports.errorCase(), Case::readTimedOut);
}

TEST_F(ControlConnectionSilence, SealedChannelEndsAfterThirtySilentSeconds) {
    seal();
    // One second short of the 30 s limit that starts with the sealed channel.
    runner->advance(29s);
    peer->writeAll(frame(1, peerSend->seal(toBytes(R"({"disconnect":{"reason":"x"}})"))));
    ASSERT_TRUE(pumpUntil(*runner, [&] { return !reports.messages.empty(); }));
    // The frame re-armed the limit: 29 s more of silence is still fine.
    runner->advance(29s);
    EXPECT_FALSE(reports.error);
    // Now 30 s have passed since the frame and 59 s since the switch, so the limit counts from the
    // last frame received.
    runner->advance(1s);
    ASSERT_TRUE(pumpUntilEnded());
    EXPECT_EQ(reports.errorCase(), Case::establishedReadIdleTimedOut);
}

TEST(ControlConnectionHeartbeat, SealedPingsEveryTwoSecondsAreAnsweredAndMeasured) {
    IoRuntime runtime(2);
    auto runner = std::make_shared<ManualTaskRunner>();
    auto [a, b] = makeLocalControlStreamPair(runtime.context());
    Reports host, receiver;
    // Only the host side sends pings. The receiver keeps the host's limits, its 30 s idle limit
    // included, but starts no heartbeat of its own.
    auto quiet = ControlConnectionTimeouts::host();
    quiet.heartbeatInterval = std::nullopt;
    auto hostConnection = makeConnection(*runner, runner, a, host);
    auto receiverConnection = makeConnection(*runner, runner, b, receiver, quiet);
    auto k1 = randomKey(), k2 = randomKey();
    hostConnection->start();
    receiverConnection->start();
    // Keys and nonce prefixes are swapped between the two calls, so what one side seals the other
    // can open. With equal arguments on both sides neither could read its peer.
    hostConnection->activateEncryption(k1, k2, 1, 2, {});
    receiverConnection->activateEncryption(k2, k1, 2, 1, {});
    runner->runUntilIdle();
    for (int tick = 1; tick <= 3; ++tick) {
        runner->advance(2s);
        // Waiting for the round trip before the next step makes each 2 s tick give exactly one
        // measurement.
        ASSERT_TRUE(
            pumpUntil(*runner, [&] { return host.roundTrips.size() == std::size_t(tick); }));
    }
    // Sealed pings and pongs are used up inside the connections; neither owner sees one as a
    // message.
    EXPECT_TRUE(receiver.messages.empty());
    EXPECT_TRUE(host.messages.empty());
    // Silence for 31 s is fine as long as the heartbeat keeps both sides busy.
    for (int i = 0; i < 16; ++i) {
        // Three measurements exist already, so round i ends with 4 + i. The 16 rounds cover 32 s,
        // more than the receiver's 30 s idle limit.
        runner->advance(2s);
        ASSERT_TRUE(
            pumpUntil(*runner, [&] { return host.roundTrips.size() == std::size_t(4 + i); }));
    }
    EXPECT_FALSE(host.error);
    EXPECT_FALSE(receiver.error);
    hostConnection->cancel();
    receiverConnection->cancel();
    ASSERT_TRUE(pumpUntil(*runner, [&] { return host.cancelled() && receiver.cancelled(); }));
}

TEST(ControlConnectionClose, GracefulCloseDeliversTheLastMessageThenCancels) {
    IoRuntime runtime(2);
    auto runner = std::make_shared<ManualTaskRunner>();
    auto [a, b] = makeLocalControlStreamPair(runtime.context());
    Reports closing, peer;
    auto closingConnection = makeConnection(*runner, runner, a, closing);
    auto peerConnection = makeConnection(*runner, runner, b, peer);
    closingConnection->start();
    peerConnection->start();
    // The delay is NaN, which cannot set a timer as it stands. The close must still complete, here
    // within the 100 ms advanced below.
    closingConnection->sendFinalMessage(control_message::disconnect("bye"), std::nan(""));
    // Once the final message is queued, later sends are dropped. The count of one message at the
    // end checks this.
    closingConnection->send(control_message::disconnect("ignored while closing"));
    ASSERT_TRUE(pumpUntil(*runner, [&] { return !peer.messages.empty(); }));
    EXPECT_EQ(control_message::asDisconnect(peer.messages.front()), "bye");
    runner->advance(100ms);
    ASSERT_TRUE(pumpUntil(*runner, [&] { return closing.cancelled(); }));
    // The side that closes on purpose reports no error, while its peer sees the closed stream as
    // connectionClosed.
    EXPECT_FALSE(closing.error);
    ASSERT_TRUE(pumpUntil(*runner, [&] { return peer.error.has_value(); }));
    EXPECT_EQ(peer.errorCase(), Case::connectionClosed);
    EXPECT_EQ(peer.messages.size(), 1u);
}

// A clear frame is handed over and the next one waits for resumeReading(): a
// handshake step, a sealing switch included, is complete before the following
// frame is parsed.
TEST(ControlConnectionReading, AClearFrameHoldsTheReaderUntilTheOwnerResumes) {
    IoRuntime runtime(2);
    auto runner = std::make_shared<ManualTaskRunner>();
    auto peer = rawPeer(runtime);
    // Built directly because makeConnection resumes after each message, which would hide the
    // waiting tested here.
    auto connection = ControlConnection::make(runner, peer->stream, {true, false, {}, {}});
    std::vector<ControlMessage> messages;
    connection->onMessage = [&messages](ControlMessage m) { messages.push_back(std::move(m)); };
    connection->start();
    peer->writeAll(frame(0, toBytes(kPingJson)));
    // Both frames are written before the first is handled, so the second is available and only the
    // reader holds it back.
    peer->writeAll(frame(0, toBytes(R"({"ping":{"sequence":2,"sentNanoseconds":3}})")));
    ASSERT_TRUE(pumpUntil(*runner, [&] { return !messages.empty(); }));
    // No read is pending now, so nothing can arrive however long this waits.
    runner->runUntilIdle();
    EXPECT_EQ(messages.size(), 1u);
    // The owner's signal that it is done with the first message; the second is read only now.
    connection->resumeReading();
    ASSERT_TRUE(pumpUntil(*runner, [&] { return messages.size() == 2; }));
    EXPECT_EQ(control_message::asPing(messages.back()), (control_message::Heartbeat{2, 3}));
    connection->cancel();
    runner->runUntilIdle();
}

// A real stream whose far end reads as another address.
class StreamWithRemote final : public ControlStream {
public:
    // Shares ownership of the inner stream, so it lives at least as long as this wrapper.
    StreamWithRemote(std::shared_ptr<ControlStream> inner, ControlEndpoint remote)
        : inner_(std::move(inner)), remote_(std::move(remote)) {}
    void setStateHandler(StateHandler handler) override {
        inner_->setStateHandler(std::move(handler));
    }
    void start() override { inner_->start(); }
    void receive(std::size_t maximum, ReceiveHandler handler) override {
        inner_->receive(maximum, std::move(handler));
    }
    void write(Bytes bytes, WriteHandler handler) override {
        inner_->write(std::move(bytes), std::move(handler));
    }
    void cancel() override { inner_->cancel(); }
    // The one call that is not passed on. The bytes still travel over the inner stream, so only
    // the reported address changes.
    std::optional<ControlEndpoint> remoteEndpoint() const override { return remote_; }

private:
    std::shared_ptr<ControlStream> inner_;
    ControlEndpoint remote_;
};

// The connection asks the transport's one endpoint policy. The rows marked
// "differs" are where its former private copy of the address rules answered
// the other way.
TEST(ControlConnectionLocalPeer, ReadinessRequiresAPeerTheEndpointPolicyCallsLocal) {
    using E = ControlEndpoint;
    // The far end to report, and whether the policy should call it local.
    struct Row {
        const char* what;
        ControlEndpoint remote;
        bool local;
    };
    // Host names and domains are compared without regard to case. The long name is 250 + 6 = 256
    // bytes, one over the limit, so its .local ending does not help it. Service rows are decided
    // by their domain, even where an interface is named.
    const Row rows[] = {
        {"private IPv4", E{E::HostPort{"10.0.0.2", 51349}}, true},
        {"public IPv4", E{E::HostPort{"8.8.8.8", 51349}}, false},
        {"link-local IPv6 with a zone", E{E::HostPort{"fe80::1%eth0", 51349}}, true},
        {"differs: localhost", E{E::HostPort{"localhost", 51349}}, true},
        {"differs: .local in capitals", E{E::HostPort{"PRINTER.LOCAL", 51349}}, true},
        {"differs: blanks around an address", E{E::HostPort{" 192.168.0.20 ", 51349}}, true},
        {"differs: bracketed IPv6 with a zone", E{E::HostPort{"[fe80::1%en0]", 51349}}, true},
        {"differs: .local alone", E{E::HostPort{".local", 51349}}, true},
        {"differs: name longer than 255 bytes",
         E{E::HostPort{std::string(250, 'a') + ".local", 51349}}, false},
        {"differs: service of another domain",
         E{E::Service{"거실 iPad", "_quorvel._tcp", "example.com.", "eth0"}}, false},
        {"service of the local domain", E{E::Service{"거실 iPad", "_quorvel._tcp", "Local.", ""}},
         true},
        {"differs: Unix socket", E{E::UnixPath{"/tmp/quorvel.sock"}}, false},
        {"differs: opaque end", E{E::Opaque{"socketpair"}}, false},
        {"URL", E{E::Url{"quorvel://10.0.0.2"}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Checks the policy by itself first; the rest of the loop checks that a connection obeys
        // it.
        EXPECT_EQ(isLocalControlEndpoint(row.remote), row.local);
        IoRuntime runtime(2);
        auto runner = std::make_shared<ManualTaskRunner>();
        auto peer = rawPeer(runtime);
        Reports reports;
        // The second flag turns on the local peer requirement, which is why this test does not use
        // makeConnection.
        ControlConnection::Options options{true, true, {}, {}};
        auto connection = ControlConnection::make(
            runner, std::make_shared<StreamWithRemote>(peer->stream, row.remote), options);
        connection->onError = [&reports](Failure failure) { reports.error = std::move(failure); };
        connection->onStateChange = [&reports](ControlConnectionState s) {
            reports.states.push_back(s);
        };
        connection->start();
        runner->runUntilIdle();
        if (row.local) {
            EXPECT_FALSE(reports.error);
            ASSERT_FALSE(reports.states.empty());
            EXPECT_EQ(reports.states.front(), ControlConnectionState::ready());
            // An accepted connection stays open until it is cancelled; a refused one has to reach
            // cancelled by itself.
            connection->cancel();
        } else {
            EXPECT_EQ(reports.errorCase(), Case::nonLocalNetworkEndpoint);
            EXPECT_EQ(reports.errorText(),
                      "Quorvel는 같은 로컬 네트워크, 기기 간 Wi-Fi 또는 케이블 주소에만 연결할 수 "
                      "있습니다.");
        }
        ASSERT_TRUE(pumpUntil(*runner, [&] { return reports.cancelled(); }));
        // Ready is reported exactly once for a local peer and not at all for a refused one, not
        // even briefly before the error.
        EXPECT_EQ(std::count(reports.states.begin(), reports.states.end(),
                             ControlConnectionState::ready()),
                  row.local ? 1 : 0);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
