/*
 * Runs pairing sessions over local in-process streams and checks what happens when the traffic
 * between the two ends is damaged, answered by a stranger or sealed early. The tampering tests
 * place a FrameProxy between the ends of a PairingRig; its edit function gets a whole frame and
 * returns the frames to pass on, which may be none, one or several. Expected failures are compared
 * by their exact text, so a fault caught at the wrong layer fails the test. The last two tests
 * build their sessions directly: one on a manual queue pumped by the test, the other on worker
 * threads with atomics for what the callbacks share.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/support/failure.hpp"
#include "tests/e2e/pairing_rig.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using State = PairingSessionState;

// A frame starts with a four-byte big-endian length, so the flag is the fifth byte and the body
// begins at index 5.
constexpr std::size_t kFlagOffset = 4;

// The size check comes first, so a frame too short to hold a flag counts as not sealed instead of
// being read past its end.
bool isSealed(const Bytes& frame) {
    return frame.size() > kFlagOffset && frame[kFlagOffset] == 1;
}

// Builds the expected text from the enum's own number, so the cases follow a renumbering of the
// errors.
std::string cryptoText(SessionCryptoErrorCase error) {
    return genericFailureText("SessionCryptoError", static_cast<int>(error));
}

// Expected for a wrong flag once sealing is on. The frame is refused for its flag, before any
// decryption error could be reported.
const std::string kEncryptionState = "제어 채널 암호화 상태가 올바르지 않습니다.";

// A proxy edit that changes only the n-th sealed host-to-receiver frame.
FrameProxy::Edit onSealedHostFrame(int n, std::function<std::vector<Bytes>(Bytes)> change) {
    // The counter lives behind a shared pointer because std::function copies its target: every
    // copy of one edit goes on with the same count, while each call here starts a new one.
    auto seen = std::make_shared<int>(0);
    return [seen, n, change](bool hostToReceiver, Bytes frame) -> std::vector<Bytes> {
        // The order of the conditions matters: the count moves only for sealed host frames, so
        // handshake frames and the other direction don't use up n. Once past n, the count never
        // matches again and later frames go through unchanged.
        if (hostToReceiver && isSealed(frame) && ++*seen == n) return change(std::move(frame));
        return {std::move(frame)};
    };
}

// One way to damage the stream and the outcome it must have at the receiver.
struct FaultCase {
    const char* what;
    FrameProxy::Edit edit;
    // Must be enough to expose the fault. A dropped frame shows only when the next one arrives
    // with a later sequence, so that case sends two; the others need one.
    int messagesSent;
    std::string receiverText;
    std::size_t delivered = 0;  // genuine messages that arrived before the fault
};

TEST(ControlFaults, EachTamperedSealedFrameEndsTheReceiverWithItsOwnError) {
    // The body is well-formed JSON, so what is wrong with this frame is that it comes in clear
    // after the switch.
    Bytes strayClear = frame(0, toBytes(R"({"ping":{"sequence":1,"sentNanoseconds":2}})"));
    const FaultCase cases[] = {
        {"flipped tag byte",
         onSealedHostFrame(1,
                           [](Bytes f) {
                               f.back() ^= 0x01;
                               return std::vector<Bytes>{f};
                           }),
         1, cryptoText(SessionCryptoErrorCase::authenticationFailed)},
        {"flipped ciphertext byte",
         onSealedHostFrame(1,
                           [](Bytes f) {
                               // Index 13 skips the five header bytes and the first eight bytes of
                               // the sealed record. The error expected is therefore failed
                               // authentication, not a wrong sequence.
                               f[5 + 8] ^= 0x80;
                               return std::vector<Bytes>{f};
                           }),
         1, cryptoText(SessionCryptoErrorCase::authenticationFailed)},
        {"dropped frame", onSealedHostFrame(1, [](Bytes) { return std::vector<Bytes>{}; }), 2,
         cryptoText(SessionCryptoErrorCase::sequenceGap)},
        {"replayed frame",
         onSealedHostFrame(1,
                           [](Bytes f) {
                               // The first copy is genuine and is delivered, hence the delivered
                               // count of 1; the second ends the session.
                               return std::vector<Bytes>{f, f};
                           }),
         1, cryptoText(SessionCryptoErrorCase::replayedSequence), 1},
        {"clear frame after the switch",
         onSealedHostFrame(1, [strayClear](Bytes) { return std::vector<Bytes>{strayClear}; }), 1,
         kEncryptionState},
        {"flag 2",
         onSealedHostFrame(1,
                           [](Bytes f) {
                               // The frames built here use 0 for clear and 1 for sealed; 2 is
                               // neither.
                               f[kFlagOffset] = 2;
                               return std::vector<Bytes>{f};
                           }),
         1, kEncryptionState},
        {"sealed record shorter than its envelope",
         onSealedHostFrame(1, [](Bytes) { return std::vector<Bytes>{frame(1, Bytes(10, 0))}; }), 1,
         cryptoText(SessionCryptoErrorCase::malformedEnvelope)},
    };
    // Each case needs a new rig and proxy, because its fault ends both sessions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PairingRig rig({.hostTrustsReceiver = true, .receiverTrustsHost = true});
        FrameProxy proxy(rig.runtime, c.edit);
        ASSERT_NO_FATAL_FAILURE(rig.start(proxy.hostStream(), proxy.receiverStream()));
        // Pairing must complete through the proxy first. The edits leave clear frames alone, so
        // the first sealed host frame is the first message sent below.
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired(); }));
        for (int i = 0; i < c.messagesSent; ++i) {
            // The disconnect is only cargo here: receiving it does not end the session, as the
            // replay case shows by still refusing the second copy.
            rig.hostSession->sendSecureMessage(
                control_message::disconnect("메시지 " + std::to_string(i)));
        }
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
        EXPECT_EQ(rig.receiver.lastFailure(), c.receiverText);
        EXPECT_EQ(rig.receiver.messages.size(), c.delivered);
    }
}

// The edit replaces the receiver's first handshake frame, so this test waits for the host's end
// and never for a pairing.
TEST(ControlFaults, OversizeFrameBeforeTheSwitchEndsTheHost) {
    PairingRig rig({});
    auto first = std::make_shared<bool>(true);
    FrameProxy proxy(rig.runtime, [first](bool hostToReceiver, Bytes f) -> std::vector<Bytes> {
        if (!hostToReceiver && *first) {
            *first = false;
            Bytes oversize;
            // 16,385 is 16,384 + 1. Only the length and the flag are sent, no body, so the host
            // has to refuse on the length alone instead of waiting for the rest.
            appendBigEndian<std::uint32_t>(oversize, 16'385);
            oversize.push_back(0);
            return {oversize};
        }
        return {std::move(f)};
    });
    ASSERT_NO_FATAL_FAILURE(rig.start(proxy.hostStream(), proxy.receiverStream()));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.terminated.has_value(); }));
    EXPECT_EQ(rig.host.lastFailure(), "올바르지 않은 제어 프레임 길이입니다.");
}

TEST(ControlFaults, ControlFrameWithBadJsonEndsTheConnection) {
    PairingRig rig({});
    auto first = std::make_shared<bool>(true);
    FrameProxy proxy(rig.runtime, [first](bool hostToReceiver, Bytes f) -> std::vector<Bytes> {
        if (!hostToReceiver && *first) {
            *first = false;
            // The length and the clear flag are right and only the JSON is cut short, so the frame
            // passes the framing and fails in the message parser.
            return {frame(0, toBytes(R"({"pairingCommitment":{"_0":)"))};
        }
        return {std::move(f)};
    });
    ASSERT_NO_FATAL_FAILURE(rig.start(proxy.hostStream(), proxy.receiverStream()));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.terminated.has_value(); }));
    EXPECT_EQ(rig.host.lastFailure(), "제어 메시지를 해석할 수 없습니다.");
}

// An attacker in the middle runs its own handshake with each end. Without the
// code it cannot pair either of them: the code the user reads off the real
// receiver does not match the attacker's receiver half.
TEST(ControlFaults, ManInTheMiddleWithoutTheCodePairsWithNobody) {
    IoRuntime runtime(2);
    auto runner = std::make_shared<ManualTaskRunner>();
    auto [hostEnd, attackerReceiverEnd] = makeLocalControlStreamPair(runtime.context());
    auto [attackerHostEnd, receiverEnd] = makeLocalControlStreamPair(runtime.context());
    ControlConnection::Options started{true, false, ControlConnectionTimeouts::host(), {}};

    DeviceIdentity hostIdentity, receiverIdentity, attackerIdentity;
    auto host = HostPairingSession::make(ControlConnection::make(runner, hostEnd, started), runner,
                                         DeviceID::random(), "Brelvane Host · 1A2B", hostIdentity,
                                         {}, false);
    // Two different codes, so the attacker's relay cannot match by chance.
    auto receiver = ReceiverPairingSession::make(
        ControlConnection::make(runner, receiverEnd, started), runner, DeviceID::random(),
        "거실 iPad", receiverIdentity, std::nullopt, {}, PairingCode(482'913));
    // The middle's two halves repeat the names of the real ends but sign with an identity of their
    // own.
    auto attackerAsReceiver = ReceiverPairingSession::make(
        ControlConnection::make(runner, attackerReceiverEnd, started), runner, DeviceID::random(),
        "거실 iPad", attackerIdentity, std::nullopt, {}, PairingCode(117'305));
    auto attackerAsHost = HostPairingSession::make(
        ControlConnection::make(runner, attackerHostEnd, started), runner, DeviceID::random(),
        "Brelvane Host · 1A2B", attackerIdentity, {}, false);

    std::optional<PairingCode> realCode, attackerCode;
    bool hostAwaitsCode = false, attackerAwaitsCode = false;
    std::optional<std::string> hostFailure;
    int pairedCount = 0;
    // Both receiver halves approve by themselves, so the code is the one step left to decide the
    // outcome.
    receiver->onStateChange = [&](State s) {
        if (auto* c = std::get_if<State::DisplayingCode>(&s.value)) realCode = c->code;
        if (s.is<State::AwaitingLocalApproval>()) receiver->approveLocalConnection();
    };
    attackerAsReceiver->onStateChange = [&](State s) {
        if (auto* c = std::get_if<State::DisplayingCode>(&s.value)) attackerCode = c->code;
        if (s.is<State::AwaitingLocalApproval>()) attackerAsReceiver->approveLocalConnection();
    };
    host->onStateChange = [&](State s) {
        if (s.is<State::AwaitingCodeEntry>()) hostAwaitsCode = true;
        if (auto* f = std::get_if<State::Failed>(&s.value)) hostFailure = f->message;
    };
    attackerAsHost->onStateChange = [&](State s) {
        if (s.is<State::AwaitingCodeEntry>()) attackerAwaitsCode = true;
    };
    // Counts the two real ends only; the middle's own halves are not watched.
    for (auto* paired : {&host->onPaired, &receiver->onPaired}) {
        *paired = [&](PairedPeer) { ++pairedCount; };
    }
    // Started after all handlers are set, so no state change is missed.
    host->start();
    receiver->start();
    attackerAsReceiver->start();
    attackerAsHost->start();
    ASSERT_TRUE(pumpUntil(*runner, [&] { return hostAwaitsCode && attackerAwaitsCode; }));
    ASSERT_TRUE(realCode && attackerCode);
    ASSERT_EQ(realCode->value(), 482'913);
    ASSERT_NE(*realCode, *attackerCode);

    // The user types what the real receiver shows; the attacker can only guess.
    host->submitPairingCode(realCode->digits());
    // One above the real code, 482,914 here, so the guess is certainly wrong; the modulo would
    // wrap 999,999 to 0 and keep it to six digits.
    attackerAsHost->submitPairingCode(PairingCode((realCode->value() + 1) % 1'000'000).digits());
    ASSERT_TRUE(pumpUntil(*runner, [&] { return hostFailure.has_value(); }));
    EXPECT_EQ(hostFailure, "인증 번호가 일치하지 않습니다.");
    // Gives a pairing that might still complete late the time to show up before the count is
    // checked.
    runner->advance(1s);
    runner->runUntilIdle();
    EXPECT_EQ(pairedCount, 0);
    // The handlers refer to locals declared after the sessions, which are destroyed before them.
    // Cancelling and draining the queue here lets remaining work run while those locals exist.
    for (auto* s : {host.get(), attackerAsHost.get()}) s->cancel();
    for (auto* s : {receiver.get(), attackerAsReceiver.get()}) s->cancel();
    runner->runUntilIdle();
}

// Every clear handshake frame is handled, switch included, before the next
// frame is parsed: a receiver that sends sealed data the instant it is paired
// is always understood. Real serial queues on a pool, so the two ends race.
TEST(SealingSwitchRace, SealedDataSentTheInstantThePairingCompletesAlwaysArrives) {
    // Must be a multiple of kBatch, since the loop runs whole batches: 1000 / 25 gives 40, but
    // 1010 would run 1025 rounds and break the final comparison.
    constexpr int kRounds = 1000;
    constexpr int kBatch = 25;
    IoRuntime runtime(4);
    DeviceIdentity hostIdentity, receiverIdentity;
    DeviceID hostID = DeviceID::random(), receiverID = DeviceID::random();
    std::atomic<int> delivered{0}, failures{0};

    for (int done = 0; done < kRounds; done += kBatch) {
        // Held by unique_ptr so its address stays put while the vector grows; the handlers keep a
        // raw pointer to it, which also avoids a cycle of ownership through the sessions.
        struct Round {
            std::shared_ptr<HostPairingSession> host;
            std::shared_ptr<ReceiverPairingSession> receiver;
            std::atomic<bool> finished{false};
        };
        std::vector<std::unique_ptr<Round>> rounds;
        for (int i = 0; i < kBatch; ++i) {
            auto round = std::make_unique<Round>();
            auto [a, b] = makeLocalControlStreamPair(runtime.context());
            ControlConnection::Options options;
            round->host = HostPairingSession::make(
                ControlConnection::wrap(runtime, a, options),
                runtime.makeQueue(HostPairingSession::kQueueLabel), hostID, "Brelvane Host · 1A2B",
                hostIdentity, [&](const DeviceID&) { return receiverIdentity.signingPublicKey(); },
                true);
            round->receiver = ReceiverPairingSession::make(
                ControlConnection::wrap(runtime, b, options),
                runtime.makeQueue(ReceiverPairingSession::kQueueLabel), receiverID, "거실 iPad",
                receiverIdentity, std::nullopt,
                [&](const DeviceID&) { return hostIdentity.signingPublicKey(); });
            auto* r = round.get();
            // Sends from inside the callback, which is the earliest moment the receiver can, so
            // the sealed input follows right behind its last handshake frame.
            r->receiver->onPaired = [r, receiverID](PairedPeer) {
                r->receiver->sendSecureMessage(
                    control_message::input(relativeMove(3, 4, 1, receiverID)));
            };
            r->host->onSecureMessage = [r, &delivered](DeviceID, ControlMessage message) {
                // Any other message would finish the round without being counted, and the total at
                // the end would fall short. The counters change before finished is set, so the
                // waiting thread sees them up to date.
                if (control_message::asInput(message)) ++delivered;
                r->finished = true;
            };
            r->host->onTerminated = [r, &failures](std::string) {
                ++failures;
                r->finished = true;
            };
            r->receiver->onTerminated = [r, &failures](std::string) {
                ++failures;
                r->finished = true;
            };
            rounds.push_back(std::move(round));
        }
        // Started only when the whole batch is built, so its handshakes overlap on the four
        // workers.
        for (auto& round : rounds) {
            round->host->start();
            round->receiver->start();
        }
        ASSERT_TRUE(waitFor([&] {
            for (auto& round : rounds) {
                if (!round->finished) return false;
            }
            return true;
        }));
        // The termination handlers go before the cancel, so that this deliberate end is not
        // counted as a failure.
        for (auto& round : rounds) {
            round->host->onTerminated = nullptr;
            round->receiver->onTerminated = nullptr;
            round->host->cancel();
            round->receiver->cancel();
        }
        // Stops at the first bad batch. The number printed is of the rounds before that batch: a
        // failure in the first one reads "after 0 rounds".
        ASSERT_EQ(failures.load(), 0) << "after " << done << " rounds";
    }
    // One input is sent per round, so equality rules out both lost and doubled messages.
    EXPECT_EQ(delivered.load(), kRounds);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
