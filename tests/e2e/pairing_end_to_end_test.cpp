/*
 * Runs a host and a receiver pairing session against each other through PairingRig and checks what
 * both sides reported. A test starts the rig, pumps it until a state or result shows up in a
 * side's record, then plays the users: it types a code, approves, rejects or lets virtual time
 * pass. The pumping between steps is required, since the sessions advance on the rig's manual
 * runner and a call's effect appears only after it has run. The cases cover first pairing, trusted
 * resumption, code entry and local approval, with successful and refused endings.
 */
#include <gtest/gtest.h>

#include "core/support/failure.hpp"
#include "tests/e2e/pairing_rig.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using State = PairingSessionState;

// The parameter is the kind of link, so one body checks pairing and sealed traffic over both TCP
// and a socket pair.
class FirstPairing : public ::testing::TestWithParam<Link> {};

TEST_P(FirstPairing, CodeAndApprovalGiveEqualKeysAndSealedTrafficBothWays) {
    PairingRig rig({.link = GetParam()});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    // last() returns a pointer, so the predicate turns true once the host has reported this state.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    EXPECT_EQ(rig.host.last<State::AwaitingCodeEntry>()->peerName, "거실 iPad");
    // typedCode() dereferences the displayed code, so its presence is asserted before it is used.
    ASSERT_TRUE(rig.displayedCode);
    EXPECT_TRUE(rig.host.count<State::WaitingForPeer>() == 1);

    rig.hostSession->submitPairingCode(rig.typedCode());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired(); }));

    // Each side hands over its own copy of the session keys; equality shows that both ended with
    // the same ones.
    EXPECT_EQ(rig.host.peer->sessionKeys, rig.receiver.peer->sessionKeys);
    EXPECT_EQ(rig.host.peer->id, rig.receiverID);
    EXPECT_EQ(rig.host.peer->signingPublicKey, rig.receiverIdentity.signingPublicKey());
    EXPECT_EQ(rig.receiver.peer->id, rig.hostID);
    EXPECT_EQ(rig.receiver.peer->name, "Brelvane Host · 1A2B");
    // The rig approves from inside the state callback but still records the state, so an automatic
    // approval counts once here.
    EXPECT_EQ(rig.receiver.count<State::AwaitingLocalApproval>(), 1u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_TRUE((rig.host.states.back() == State{State::Paired{rig.receiverID, "거실 iPad"}}));

    // Sealed traffic in both directions, pointer motion in its compact form.
    auto move = relativeMove(12.5, -3.25, 7, rig.receiverID);
    // Both deltas are exact binary fractions (12.5 is 25/2, -3.25 is -13/4), so storing them in a
    // shorter float would not change them and the equality check below can be exact.
    rig.receiverSession->sendSecureMessage(control_message::input(move));
    // Sent as an ordinary message, this does not end the session: the heartbeats below still run
    // over the same link.
    rig.hostSession->sendSecureMessage(control_message::disconnect("아직 아님"));
    ASSERT_TRUE(rig.pumpUntil(
        [&] { return !rig.host.messages.empty() && !rig.receiver.messages.empty(); }));
    auto* received = control_message::asInput(rig.host.messages.front());
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, move);
    EXPECT_EQ(control_message::asDisconnect(rig.receiver.messages.front()), "아직 아님");

    // Heartbeats: after 2 s of virtual time each side pings and the other
    // answers, which both sides measure.
    rig.runner->advance(2s);
    ASSERT_TRUE(rig.pumpUntil(
        [&] { return !rig.host.roundTrips.empty() && !rig.receiver.roundTrips.empty(); }));
    EXPECT_GE(rig.host.roundTrips.front(), 0.0);

    // A graceful disconnect delivers its reason before the link closes.
    rig.hostSession->disconnect("사용자가 연결을 종료했습니다.");
    // The receiver's first message was the one sent by hand above; the second is the reason that
    // disconnect() sends.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiver.messages.size() == 2; }));
    EXPECT_EQ(control_message::asDisconnect(rig.receiver.messages.back()),
              "사용자가 연결을 종료했습니다.");
    // Virtual time stands still unless advanced, so a delay before the close has to be stepped
    // over here.
    rig.runner->advance(600ms);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
    // The host reports its own closing text, not the reason it sent to the receiver.
    EXPECT_EQ(rig.host.terminated, "연결이 종료되었습니다.");
}

// The generator makes the test names end in the link's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Links, FirstPairing, ::testing::Values(Link::tcp, Link::socketPair),
                         [](const auto& info) { return linkName(info.param); });

TEST(TrustedResumption, PairsWithoutCodeOrApproval) {
    // With automatic approval off, a request for approval would leave the pairing hanging, so
    // reaching bothPaired() already shows that none was needed.
    PairingRig rig({.hostTrustsReceiver = true, .receiverTrustsHost = true, .autoApprove = false});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired(); }));
    EXPECT_EQ(rig.host.peer->sessionKeys, rig.receiver.peer->sessionKeys);
    EXPECT_EQ(rig.host.count<State::AwaitingCodeEntry>(), 0u);
    EXPECT_EQ(rig.host.last<State::Resuming>()->peerName, "거실 iPad");
    EXPECT_EQ(rig.receiver.count<State::AwaitingLocalApproval>(), 0u);
    EXPECT_EQ(rig.receiver.count<State::Verifying>(), 0u);
    EXPECT_EQ(rig.receiver.count<State::DisplayingCode>(), 0u);
}

TEST(TrustedResumption, ChangedReceiverKeyEndsTheSessionWithoutFallingBackToTheCode) {
    PairingRig rig({.hostTrustsReceiver = true, .receiverTrustsHost = true});
    // The host now holds the public key of an unrelated identity for this receiver, so the
    // receiver's proof cannot match it. The override is set before start() so that it is in place
    // whenever the host looks the key up.
    rig.trustedReceiverKeyOverride = DeviceIdentity().signingPublicKey();
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
    EXPECT_FALSE(rig.host.peer);
    EXPECT_FALSE(rig.receiver.peer);
    // A failed proof must not lead to the code prompt, or a changed key could be paired over by
    // typing a code.
    EXPECT_EQ(rig.host.count<State::AwaitingCodeEntry>(), 0u);
    EXPECT_EQ(
        rig.host.lastFailure(),
        genericFailureText("PairingError",
                           static_cast<int>(PairingErrorCase::invalidTrustedResumptionProof)));
}

TEST(TrustedResumption, RequiredResumptionRefusesAReceiverWithoutProof) {
    // Neither trust flag is set, so the host has no stored key for the receiver while it insists
    // on resumption.
    PairingRig rig({.requiresTrustedResumption = true});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
    EXPECT_EQ(rig.host.lastFailure(),
              "저장된 신뢰 키로 자동 재인증할 수 없어 연결을 중지했습니다.");
}

TEST(CodeEntry, FiveWrongCodesEndTheSession) {
    PairingRig rig({});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Attempts one to four fail with the same text, so only a growing count of failures shows
        // that this attempt was answered.
        auto before = rig.host.count<State::Failed>();
        rig.hostSession->submitPairingCode(rig.wrongCode());
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.count<State::Failed>() > before; }));
        // The fifth failure carries a different text and ends the session, so it is checked after
        // the loop.
        if (attempt < 5) {
            EXPECT_EQ(rig.host.lastFailure(), "인증 번호가 일치하지 않습니다.") << attempt;
            EXPECT_FALSE(rig.host.terminated);
        }
    }
    EXPECT_EQ(rig.host.lastFailure(), "인증 시도 횟수를 초과했습니다. 다시 연결하세요.");
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
    // Shown at the hello, again when resumption was declined, and again after
    // each of the first four wrong proofs.
    EXPECT_EQ(rig.receiver.count<State::DisplayingCode>(), 6u);
    EXPECT_FALSE(rig.bothPaired());
}

TEST(CodeEntry, MalformedCodeCountsAsAFailedAttemptWithoutSendingAProof) {
    PairingRig rig({});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    // Five digits are too few for a code, yet the host reports the same failure as for a wrong one
    // and keeps the session open.
    rig.hostSession->submitPairingCode("12345");
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.lastFailure().has_value(); }));
    EXPECT_EQ(rig.host.lastFailure(), "인증 번호가 일치하지 않습니다.");
    // Still open: the right code pairs.
    rig.hostSession->submitPairingCode(rig.typedCode());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired(); }));
}

TEST(CodeEntry, CodeAfterTheWindowIsRefusedAndTheSlowUserIsNotCutOffBefore) {
    PairingRig rig({});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    // A user who takes more than the 30 s idle limit to type is still
    // connected: the idle limit guards only the sealed channel.
    rig.runner->advance(119s);
    EXPECT_FALSE(rig.host.terminated);
    EXPECT_FALSE(rig.host.lastFailure());
    rig.runner->advance(2s);
    rig.hostSession->submitPairingCode(rig.typedCode());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
    EXPECT_EQ(rig.host.lastFailure(),
              "인증 시간이 만료되었거나 시도 횟수를 초과했습니다. 다시 연결하세요.");
    // The host turned the late code down before it began to verify it.
    EXPECT_EQ(rig.host.count<State::Verifying>(), 0u);
}

TEST(CodeEntry, SlowTypingWithinTheWindowStillPairs) {
    PairingRig rig({});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    rig.runner->advance(100s);
    rig.hostSession->submitPairingCode(rig.typedCode());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired(); }));
}

// The receiver shows its code at its hello, before it learns whether the host
// resumes a trusted pairing, so a quick user or script can type the code
// while the host still has to answer the resumption request. The code waits
// for that answer: a proof sent ahead of it would end the pairing on the
// receiver.
TEST(CodeEntry, CodeTypedAsSoonAsTheReceiverShowsItWaitsForTheResumptionAnswer) {
    struct Case {
        const char* what;
        bool trusted;
    };
    for (const Case& c : {Case{"first pairing", false}, Case{"trusted resumption", true}}) {
        SCOPED_TRACE(c.what);
        PairingRig rig({.hostTrustsReceiver = c.trusted, .receiverTrustsHost = c.trusted});
        ASSERT_NO_FATAL_FAILURE(rig.start());
        // The receiver shows a code on a first pairing only; the trusted case
        // types a stale one from before.
        auto recordReceiver = rig.receiverSession->onStateChange;
        bool typed = false;
        // Types once only: on a first pairing the receiver shows its code again when resumption is
        // declined.
        const auto type = [&] {
            if (typed) return;
            typed = true;
            rig.hostSession->submitPairingCode(c.trusted ? "000 000" : rig.typedCode());
        };
        // The rig's own handler runs before type(), because it stores the displayed code that
        // typedCode() reads. Whether a code was shown is noted first, since the state is moved
        // away.
        rig.receiverSession->onStateChange = [&](PairingSessionState state) {
            const bool shown = state.is<State::DisplayingCode>();
            recordReceiver(std::move(state));
            if (shown) type();
        };
        if (c.trusted) type();
        // Waiting for either ending lets a refused pairing stop at once and print the receiver's
        // failure.
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired() || rig.bothTerminated(); }));
        EXPECT_TRUE(rig.bothPaired()) << rig.receiver.lastFailure().value_or("");
        EXPECT_FALSE(rig.host.lastFailure());
        // In the trusted case resumption settles the pairing, so the stale code is never verified.
        EXPECT_EQ(rig.host.count<State::Verifying>(), c.trusted ? 0u : 2u);
    }
}

TEST(LocalApproval, RejectionOnTheReceiverEndsBothSides) {
    // Without automatic approval the receiver stays at its prompt, and the test can answer as its
    // user.
    PairingRig rig({.autoApprove = false});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    rig.hostSession->submitPairingCode(rig.typedCode());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiver.last<State::AwaitingLocalApproval>(); }));
    // Waiting for the receiver's user is guarded by the handshake limit only.
    rig.runner->advance(60s);
    EXPECT_FALSE(rig.host.terminated);
    rig.receiverSession->rejectLocalConnection();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
    EXPECT_EQ(rig.receiver.lastFailure(), "수신 기기에서 연결을 거부했습니다.");
    EXPECT_FALSE(rig.host.peer);
}

TEST(LocalApproval, ApprovalThatNeverComesEndsAtTheHandshakeLimit) {
    PairingRig rig({.autoApprove = false});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    rig.hostSession->submitPairingCode(rig.typedCode());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiver.last<State::AwaitingLocalApproval>(); }));
    // No virtual time has passed before this step, so the handshake limit falls somewhere within
    // these 181 s.
    rig.runner->advance(181s);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); }));
    EXPECT_EQ(rig.host.lastFailure(), "제어 채널 인증 시간이 만료되었습니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
