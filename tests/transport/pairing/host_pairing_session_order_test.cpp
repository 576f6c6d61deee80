/*
 * Checks that a host pairing session accepts each handshake message only in its turn and from the
 * right role and version. ScriptedReceiver runs a real host session over a socket pair and plays
 * the receiver by hand: lead() brings the host to a chosen step, then the test sends one message
 * of its choice. The first test crosses the steps with the kinds of message a receiver might send,
 * and the second sends the right kind with a wrong role or version. Both wait for the host to
 * report its end and compare the failure text it showed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/directional_session_keys.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/pairing/device_identity.hpp"
#include "core/pairing/pairing_context.hpp"
#include "core/runtime/blocking_worker.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/support/worker_gate.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_failure.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using State = PairingSessionState;

// Where the host's handshake stands when the test hands it a message.
enum class Step {
    // The order carries meaning: lead() sends every step from awaitingPeerProofs on down the
    // trusted road, and the code steps before it down the code road. A new step must be placed on
    // the matching side.
    awaitingCommitment,
    awaitingHello,
    awaitingResumptionRequest,
    awaitingCode,
    derivingCode,
    awaitingCodeAnswer,
    awaitingPeerProofs,
    awaitingPeerClaim,
    awaitingPeerConfirmation,
    paired,
};

const char* stepName(Step step) {
    switch (step) {
        case Step::awaitingCommitment:
            return "awaiting the commitment";
        case Step::awaitingHello:
            return "awaiting the hello";
        case Step::awaitingResumptionRequest:
            return "awaiting the resumption request";
        case Step::awaitingCode:
            return "awaiting the code";
        case Step::derivingCode:
            return "stretching the code";
        case Step::awaitingCodeAnswer:
            return "awaiting the code's answer";
        case Step::awaitingPeerProofs:
            return "awaiting confirmation and claim";
        case Step::awaitingPeerClaim:
            return "awaiting the claim";
        case Step::awaitingPeerConfirmation:
            return "awaiting the confirmation";
        case Step::paired:
            return "paired";
    }
    return "?";
}

using test::WorkerGate;

// A host session whose receiver the test plays: a bare connection on the
// other end of a socket pair and a real receiver context, so that the host
// can be led to any step of its handshake and handed any message there.
// Every queue is one manual runner; the sockets are real.
class ScriptedReceiver {
public:
    ScriptedReceiver() {
        auto [hostStream, receiverStream] = makeLocalControlStreamPair(runtime_.context());
        const ControlConnection::Options options{
            true, false, ControlConnectionTimeouts::host(), {}};
        host = HostPairingSession::make(
            ControlConnection::make(runner, hostStream, options), runner, DeviceID::random(),
            "Brelvane Host · 1A2B", hostIdentity_,
            [this](const DeviceID&) -> TrustedSigningKeyLookup {
                // Whatever device asks, the answer is this receiver's key. The host can therefore
                // check a resumption proof when lead() sends one; a request without a proof still
                // leads to code entry.
                return std::optional<Bytes>(receiverIdentity_.signingPublicKey());
            },
            false, worker_);
        host->onStateChange = [this](State state) { hostStates.push_back(std::move(state)); };
        host->onTerminated = [this](std::string reason) { terminated = std::move(reason); };
        connection_ = ControlConnection::make(runner, receiverStream, options);
        connection_->onMessage = [this](ControlMessage message) {
            // Messages are only stored, not answered, so the host gets no reply beyond what lead()
            // or the test sends. lead() searches this store for the host's answers.
            received_.push_back(std::move(message));
            connection_->resumeReading();
        };
        host->start();
        connection_->start();
    }
    // The order matters. The gate goes first, since a job held behind it would keep its hold on
    // the worker. Both ends are then cancelled and the runner drained, and the session is dropped
    // because it shares the worker; otherwise the count awaited below could not fall to 1.
    ~ScriptedReceiver() {
        gate_.reset();
        host->cancel();
        connection_->cancel();
        runner->runUntilIdle();
        host.reset();
        // The worker goes last, once its jobs have let go of it, so that its
        // thread is joined here and does not outlive the test.
        waitFor([&] { return worker_.use_count() == 1; });
    }

    // Leads the host to `step` with the messages a well-behaved receiver sends.
    void lead(Step step) {
        // An ASSERT that fails in here only returns from lead(), so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(pump([&] { return last<State::WaitingForPeer>(); }));
        if (step == Step::awaitingCommitment) return;
        send(context_.makeHelloWithCommitment());
        const PairingHello* hostHello = nullptr;
        ASSERT_TRUE(pump([&] { return (hostHello = receivedPairing<PairingHello>()) != nullptr; }));
        // The host's hello is needed to derive the code, and is used before the next pump, while
        // the pointer into received_ is still good. The code is kept for submitPairingCode on the
        // code road.
        auto handshake = context_.deriveHandshake(*hostHello);
        code_ = handshake.displayedCode;
        if (step == Step::awaitingHello) return;
        // There is no wait for the host to take this hello. Whatever is sent next follows it on
        // the same stream, so the host still reads the two in order.
        send(context_.makeHello());
        if (step == Step::awaitingResumptionRequest) return;

        if (step >= Step::awaitingPeerProofs) {
            // The trusted road: no code, no stretching.
            send(TrustedResumptionRequest{kPairingProtocolVersion,
                                          context_.makeTrustedResumptionProof(receiverIdentity_)});
            const TrustedResumptionResponse* answer = nullptr;
            // Waits for the host's identity claim as well as its answer. The pointer is looked up
            // afresh on every round, because a newly stored message can move the others.
            ASSERT_TRUE(pump([&] {
                answer = receivedPairing<TrustedResumptionResponse>();
                return answer && receivedPairing<IdentityClaim>();
            }));
            ASSERT_TRUE(answer->accepted && answer->proof);
            // The host's proof is taken into the context before the confirmation or claim is made
            // from it.
            context_.acceptTrustedResumptionProof(*answer->proof, hostIdentity_.signingPublicKey());
            // Sending one half leaves the host waiting for the other: the confirmation leads to
            // awaitingPeerClaim, and the claim below to awaitingPeerConfirmation. For
            // awaitingPeerProofs neither is sent.
            if (step == Step::awaitingPeerClaim) send(context_.makeConfirmation());
            if (step == Step::awaitingPeerConfirmation) {
                send(context_.makeIdentityClaim(receiverIdentity_));
            }
            if (step == Step::paired) {
                ASSERT_NO_FATAL_FAILURE(pairAndSeal());
            }
            return;
        }

        // With no proof to check, the host falls back to asking for the code.
        send(TrustedResumptionRequest{kPairingProtocolVersion, std::nullopt});
        ASSERT_TRUE(pump([&] { return last<State::AwaitingCodeEntry>(); }));
        if (step == Step::awaitingCode) return;
        // The gate must be in place before the code is submitted, or the worker could finish the
        // stretching before the test's message arrives.
        if (step == Step::derivingCode) gate_.emplace(*worker_);
        host->submitPairingCode(code_->digits());
        runner->runUntilIdle();
        if (step == Step::derivingCode) return;
        // The host's code proof shows that the stretching is done and that it now waits for the
        // answer.
        ASSERT_TRUE(pump([&] { return receivedPairing<PairingPINProof>() != nullptr; }));
    }

    template <class Payload>
    void send(Payload payload) {
        connection_->send(control_message::pairing(std::move(payload)));
    }
    // Takes messages that are already complete. For a ControlMessage both overloads match and the
    // non-template one wins, so it is not wrapped as a pairing payload a second time.
    void send(ControlMessage message) { connection_->send(std::move(message)); }

    // Draining the runner once is not enough: bytes cross real sockets on the runtime's threads,
    // so work may reach the runner later. Hence a condition is awaited, and the result must be
    // checked.
    bool pump(const std::function<bool()>& done) { return pumpUntil(*runner, done); }
    // Finds the newest state of this kind, even if others followed it. A result therefore means
    // the host has been in that state, not that it is in it now. The pointer is good until another
    // state is recorded.
    template <class Case>
    const Case* last() const {
        for (auto it = hostStates.rbegin(); it != hostStates.rend(); ++it) {
            if (auto* found = std::get_if<Case>(&it->value)) return found;
        }
        return nullptr;
    }
    // Returns the oldest stored payload of this kind, or null if none has come. It points into
    // received_, so use it before pumping again.
    template <class Payload>
    const Payload* receivedPairing() const {
        for (const auto& message : received_) {
            if (auto* payload = control_message::asPairing<Payload>(message)) return payload;
        }
        return nullptr;
    }

private:
    // Declared first so that it is destroyed last, after the connections whose streams run on it.
    IoRuntime runtime_{2};

public:
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<HostPairingSession> host;
    std::vector<State> hostStates;
    std::optional<std::string> terminated;

private:
    // The receiver's last two clear messages, then its side of the switch.
    void pairAndSeal() {
        auto secrets = context_.establishedSecrets();
        DirectionalSessionKeys keys(secrets.sessionKey, secrets.transcriptHash);
        // Keys and nonce prefixes are given from the receiver's side, its own direction first;
        // swapping either pair would leave the two ends in disagreement. Passing the confirmation
        // and claim along with the switch keeps them ahead of anything sealed, and what the test
        // sends afterwards goes through the switched connection.
        connection_->activateEncryption(
            keys.receiverToHostControl, keys.hostToReceiverControl,
            domain_labels::kReceiverControlNoncePrefix, domain_labels::kHostControlNoncePrefix,
            [] {},
            {control_message::pairing(context_.makeConfirmation()),
             control_message::pairing(context_.makeIdentityClaim(receiverIdentity_))});
        // Waits for the host to finish pairing, so that the test's message meets the paired step
        // and not the confirmation or claim step.
        ASSERT_TRUE(pump([&] { return last<State::Paired>(); }));
    }

    std::shared_ptr<BlockingWorker> worker_ = std::make_shared<BlockingWorker>();
    DeviceIdentity hostIdentity_;
    DeviceIdentity receiverIdentity_;
    // One context serves the whole handshake, so the messages lead() sends belong together, unlike
    // those of messageOf().
    PairingContext context_{SessionRole::receiver, DeviceID::random(), "거실 iPad"};
    // Empty until lead() has seen the host's hello.
    std::optional<PairingCode> code_;
    std::shared_ptr<ControlConnection> connection_;
    std::vector<ControlMessage> received_;
    // Set only for derivingCode, where it holds the worker until the destructor. Being declared
    // after worker_, it is also destroyed before it.
    std::optional<WorkerGate> gate_;
};

// One of each message a receiver might send, well formed but proving
// nothing: the turn is checked before any content.
enum class Sent {
    commitment,
    hello,
    resumptionRequest,
    resumptionResponse,
    pinProof,
    pinResponse,
    confirmation,
    identityClaim,
    other,
};

const char* sentName(Sent sent) {
    switch (sent) {
        case Sent::commitment:
            return "commitment";
        case Sent::hello:
            return "hello";
        case Sent::resumptionRequest:
            return "resumption request";
        case Sent::resumptionResponse:
            return "resumption response";
        case Sent::pinProof:
            return "code proof";
        case Sent::pinResponse:
            return "code answer";
        case Sent::confirmation:
            return "confirmation";
        case Sent::identityClaim:
            return "identity claim";
        case Sent::other:
            return "ping";
    }
    return "?";
}

ControlMessage messageOf(Sent sent) {
    // Filler of a fixed length, not computed from any handshake, so it serves for proofs, answers
    // and claims alike.
    const Bytes tag(32, 0x5A);
    // A context of its own with a fresh device ID: its commitment and hello are properly built but
    // belong to a different handshake from the one lead() plays.
    PairingContext other(SessionRole::receiver, DeviceID::random(), "부엌 iPhone");
    switch (sent) {
        case Sent::commitment:
            return control_message::pairing(other.makeHelloWithCommitment());
        case Sent::hello:
            return control_message::pairing(other.makeHello());
        case Sent::resumptionRequest:
            return control_message::pairing(
                TrustedResumptionRequest{kPairingProtocolVersion, std::nullopt});
        case Sent::resumptionResponse:
            return control_message::pairing(
                TrustedResumptionResponse{kPairingProtocolVersion, false, std::nullopt});
        case Sent::pinProof:
            // Where a message names a role it is the receiver's and the version is the current
            // one, so neither can be the cause of the refusal; what remains is the turn.
            return control_message::pairing(
                PairingPINProof{kPairingProtocolVersion, SessionRole::receiver, tag});
        case Sent::pinResponse:
            return control_message::pairing(
                PairingPINResponse{kPairingProtocolVersion, SessionRole::receiver, true, tag});
        case Sent::confirmation:
            return control_message::pairing(PairingConfirmation{SessionRole::receiver, tag});
        case Sent::identityClaim:
            return control_message::pairing(
                IdentityClaim{SessionRole::receiver, tag, Bytes(64, 0x5A), tag});
        case Sent::other:
            return control_message::ping({1, 1'000});
    }
    return control_message::ping({1, 1'000});
}

// Taken from the error itself, so the tests follow the wording if it changes.
std::string unexpectedMessageText() {
    return failureOf(PairingError(PairingErrorCase::unexpectedHandshakeMessage)).userText;
}

// Each step takes only its own messages; anything else, the host's own kinds
// and a second copy of what was taken among them, ends the session with the
// refusal, and the connection's end is reported once.
TEST(HostPairingSessionOrder, EveryMessageOutOfTurnEndsTheSession) {
    // Written out by hand: a kind added to Sent is not tried until it is listed here too.
    const std::vector<Sent> all{
        Sent::commitment,         Sent::hello,         Sent::resumptionRequest,
        Sent::resumptionResponse, Sent::pinProof,      Sent::pinResponse,
        Sent::confirmation,       Sent::identityClaim, Sent::other};
    struct Row {
        Step step;
        std::vector<Sent> taken;  // what the step accepts; every other kind is refused
    };
    // A message taken in one step can be refused in the next. awaitingPeerProofs accepts either
    // half, but awaitingPeerClaim has already had the confirmation, so a second copy ends the
    // session.
    const Row rows[] = {
        {Step::awaitingCommitment, {Sent::commitment}},
        {Step::awaitingHello, {Sent::hello}},
        {Step::awaitingResumptionRequest, {Sent::resumptionRequest}},
        {Step::awaitingCode, {}},
        {Step::derivingCode, {}},
        {Step::awaitingCodeAnswer, {Sent::pinResponse}},
        {Step::awaitingPeerProofs, {Sent::confirmation, Sent::identityClaim}},
        {Step::awaitingPeerClaim, {Sent::identityClaim}},
        {Step::awaitingPeerConfirmation, {Sent::confirmation}},
        // After pairing other messages are the owner's, not the handshake's.
        {Step::paired, {Sent::other}},
    };
    // Ten steps times nine kinds make 90 pairs; the nine accepted ones are skipped, which leaves
    // 81 runs.
    for (const auto& row : rows) {
        for (Sent sent : all) {
            if (std::find(row.taken.begin(), row.taken.end(), sent) != row.taken.end()) continue;
            SCOPED_TRACE(std::string(sentName(sent)) + " while " + stepName(row.step));
            // Each pair needs its own session, since a refusal ends it.
            ScriptedReceiver rig;
            ASSERT_NO_FATAL_FAILURE(rig.lead(row.step));
            // Makes sure that leading the host here caused no failure, so the one found below
            // comes from the message just sent.
            ASSERT_FALSE(rig.last<State::Failed>());
            rig.send(messageOf(sent));
            // Waits for the end of the connection and not just for the failed state, because the
            // reason checked below arrives with that callback.
            ASSERT_TRUE(rig.pump([&] { return rig.terminated.has_value(); }));
            auto* failed = rig.last<State::Failed>();
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->message, unexpectedMessageText());
            // The owner is told that the connection ended, while the refusal itself appears in the
            // failed state.
            EXPECT_EQ(*rig.terminated, pairing_text::kConnectionEnded);
            // Except in the row that starts out paired, a refused message must not have completed
            // the pairing on its way.
            EXPECT_FALSE(rig.last<State::Paired>() && row.step != Step::paired);
        }
    }
}

// A message of the right kind in its step is still refused for the wrong
// role or version, before anything of its content is used.
TEST(HostPairingSessionOrder, TheRightKindFromTheWrongRoleOrVersionEndsTheSession) {
    // Plays a second host, so its messages are properly built but carry the wrong role. The cases
    // capture it by reference, so it has to outlive the loop.
    PairingContext forged(SessionRole::host, DeviceID::random(), "Brelvane Host · 9Z9Z");
    struct Case {
        const char* what;
        Step step;
        // A function, so the message is built only after the host has been led to its step.
        std::function<ControlMessage()> message;
        PairingErrorCase expected;
    };
    const Case cases[] = {
        {"commitment from a host", Step::awaitingCommitment,
         [&] {
             auto commitment = forged.makeHelloWithCommitment();
             // The role is set outright, so the case does not depend on what the context wrote
             // into the commitment.
             commitment.role = SessionRole::host;
             return control_message::pairing(commitment);
         },
         PairingErrorCase::unexpectedHandshakeMessage},
        {"commitment of version 32", Step::awaitingCommitment,
         [] {
             PairingContext receiver(SessionRole::receiver, DeviceID::random(), "거실 iPad");
             auto commitment = receiver.makeHelloWithCommitment();
             // Only the version is changed. The cases with 32 work as long as that differs from
             // kPairingProtocolVersion.
             commitment.protocolVersion = 32;
             return control_message::pairing(commitment);
         },
         PairingErrorCase::unexpectedHandshakeMessage},
        {"hello from a host", Step::awaitingHello,
         [&] { return control_message::pairing(forged.makeHello()); },
         PairingErrorCase::unexpectedHandshakeMessage},
        {"resumption request of version 32", Step::awaitingResumptionRequest,
         [] {
             return control_message::pairing(TrustedResumptionRequest{32, std::nullopt});
         },
         PairingErrorCase::unexpectedHandshakeMessage},
        {"code answer of version 32", Step::awaitingCodeAnswer,
         [] {
             // The role is right and the message is in turn, so the version alone is at fault. At
             // this step the host reports a version mismatch, where the commitment and the
             // resumption request with version 32 are refused as unexpected messages.
             return control_message::pairing(
                 PairingPINResponse{32, SessionRole::receiver, true, Bytes(32, 0x5A)});
         },
         PairingErrorCase::protocolVersionMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedReceiver rig;
        ASSERT_NO_FATAL_FAILURE(rig.lead(c.step));
        rig.send(c.message());
        ASSERT_TRUE(rig.pump([&] { return rig.terminated.has_value(); }));
        auto* failed = rig.last<State::Failed>();
        ASSERT_TRUE(failed);
        // The text is derived from the error expected in each case, so a refusal for a different
        // reason fails here unless both share the same wording.
        EXPECT_EQ(failed->message, failureOf(PairingError(c.expected)).userText);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
