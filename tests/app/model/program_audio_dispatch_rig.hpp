#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "tests/app/model/connection_fakes.hpp"

namespace quorvel::testing {

// The model's control-message dispatcher in front of a program-audio
// controller, every other seam null: the speakers' reports reach the
// controller as they do in the host. The connection controller behind it has
// no receivers of its own, so a refusal only shows its text. Main actor only.
struct ProgramAudioDispatchRig {
    InMemorySecretStore secrets;
    TrustedPeerStore trustedPeers{secrets};
    ReconnectBookkeeping reconnect;
    NullReceiverStreamsSeam streams;
    NullProgramAudioSeam noAudio;
    NullDeviceClockSeam deviceClock;
    NullRemoteInputSeam input;
    NullStreamCursorInputSeam cursor;
    NullDisplayLayoutSeam displays;
    NullAcousticFlowsSeam acoustics;
    RemoteControlIngressQueue ingress{256};
    FakeConnectionDelegate connectionDelegate;
    FakeDispatcherDelegate dispatcherDelegate;
    std::shared_ptr<ConnectionController> connection;
    std::shared_ptr<ControlMessageDispatcher> dispatcher;
    std::function<std::uint64_t()> now;

    ProgramAudioDispatchRig(MainActor& mainActor, const Clock& clock, UserDefaults& defaults,
                            HostStatePublisher& publisher, ProgramAudioSeam& programAudio)
        : reconnect(mainActor, publisher), now([&mainActor] { return mainActor.now(); }) {
        connection = ConnectionController::create(
            ConnectionController::Services{mainActor, clock, defaults, trustedPeers, nullptr,
                                           nullptr, nullptr},
            publisher, reconnect, ConnectionController::Seams{streams, noAudio, deviceClock},
            connectionDelegate);
        dispatcher = ControlMessageDispatcher::create(
            ControlMessageDispatcher::Services{clock, now, *connection, publisher, ingress},
            ControlMessageDispatcher::Seams{streams, programAudio, input, deviceClock, cursor,
                                            displays, acoustics},
            dispatcherDelegate);
    }

    void deliver(const ControlMessage& message, const DeviceID& sender) {
        dispatcher->handleControlMessage(message, sender, now());
    }
    void deliver(const ControlMessage& message, const DeviceID& sender,
                 std::uint64_t receivedAtNanoseconds) {
        dispatcher->handleControlMessage(message, sender, receivedAtNanoseconds);
    }
};

// A speaker's status report of the session, as the speaker sends it.
inline ProgramAudioStatus programAudioStatus(const std::optional<Uuid>& sessionID,
                                             const DeviceID& receiver,
                                             ProgramAudioStatusPhase phase) {
    ProgramAudioStatus status;
    status.sessionID = sessionID;
    status.receiverID = receiver;
    status.phase = phase;
    status.outputVolume = 1;
    return status;
}

}  // namespace quorvel::testing
