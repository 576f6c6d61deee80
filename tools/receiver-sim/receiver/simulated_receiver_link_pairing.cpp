// The link's pairing: what the receiver's screen shows of it, the local
// approval, and what a sealed connection starts.
#include <spdlog/spdlog.h>

#include <string>
#include <utility>

#include "tools/receiver-sim/receiver/simulated_receiver_link.hpp"
#include "transport/pairing/pairing_session_state.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"

namespace quorvel {

namespace {
using State = PairingSessionState;
}  // namespace

// Turns the pairing session's states into the lines of the receiver's screen, gets the local
// approval and starts the link's parts once the connection is sealed. show() hands the approval
// state to askApproval, which answers the session at once or through the owner's callback. When
// pairing succeeds, paired() keeps the peer, whose keys the audio and video channels read, and
// then starts the clock, the audio and the room's parts as the options ask.
void SimulatedReceiver::Link::show(const PairingSessionState& state) {
    if (auto* code = std::get_if<State::DisplayingCode>(&state.value)) {
        // Published again when the host declines to resume and after a
        // wrong code, neither of which changes the screen: the lines come
        // once.
        if (codeOnScreen_ == code->code) return;
        codeOnScreen_ = code->code;
        // The code is this receiver's screen: it is shown, never logged.
        say("pairing code: " + code->code.description());
        say("QUORVEL-PAIRING-CODE " + code->code.digits());
        return;
    }
    // Any other state takes the code off the screen, so the same code is printed again if it comes
    // back later.
    codeOnScreen_.reset();
    if (auto* resuming = std::get_if<State::Resuming>(&state.value)) {
        say("resuming trusted pairing with " + resuming->peerName);
    } else if (auto* approval = std::get_if<State::AwaitingLocalApproval>(&state.value)) {
        askApproval(approval->peerName);
    } else if (auto* failed = std::get_if<State::Failed>(&state.value)) {
        say("failed: " + failed->message);
    } else if (state.is<State::WaitingForPeer>()) {
        say("host connected");
    }
}

void SimulatedReceiver::Link::askApproval(const std::string& hostName) {
    auto owner = owner_.lock();
    if (!owner) return;
    if (owner->options_.autoApprove) {
        say("approving " + hostName + " automatically");
        session_->approveLocalConnection();
        return;
    }
    // With neither automatic approval nor anyone to ask, the host is refused rather than left
    // waiting.
    if (!owner->onApprovalRequest) {
        say("no one here to approve " + hostName + ": refused");
        session_->rejectLocalConnection();
        return;
    }
    // The answer may come long after the question; the weak pointer makes it do nothing once the
    // session is gone.
    owner->onApprovalRequest(
        hostName, [weak = std::weak_ptr<ReceiverPairingSession>(session_)](bool approved) {
            auto session = weak.lock();
            if (!session) return;
            if (approved) {
                session->approveLocalConnection();
            } else {
                session->rejectLocalConnection();
            }
        });
}

void SimulatedReceiver::Link::paired(PairedPeer peer) {
    auto owner = owner_.lock();
    if (!owner) return;
    // A store that fails is only logged: this connection goes on, but the host's trust may not be
    // kept for the next one.
    try {
        owner->store_.trustHost(peer.id, peer.signingPublicKey);
    } catch (const std::exception& error) {
        spdlog::error(
            spdlog::string_view_t(std::string("could not keep the host's trust: ") + error.what()));
    }
    updateRecord([&](HostRecord& record) {
        record.hostID = peer.id;
        record.paired = true;
    });
    // Moved only after the record has taken the id, and before startAudio, which reads the session
    // keys from peer_.
    peer_ = std::move(peer);
    say("paired: the connection is sealed");
    startDeviceClock(*owner);
    if (owner->options_.offersProgramAudioOnPairing) startAudio(*owner);
    // These parts need a simulated room to play and hear in; the device clock and the speaker test
    // start without one.
    if (owner->options_.room) {
        startRanging(*owner);
        startListening(*owner);
        startPulse(*owner);
        if (owner->options_.measuresRoom) startRoomMeasuring(*owner);
        if (owner->options_.emitsRoomChirp) startRoomEmitting(*owner);
    }
    startSpeakerTest(*owner);
}

}  // namespace quorvel
