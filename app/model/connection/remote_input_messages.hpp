#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/model/connection/control_message_dispatcher.hpp"

namespace quorvel {

// The input and window messages of admitted receivers: the window moves they
// ask for, their input capability requests and grant confirmations, their
// input envelopes checked against the grant before they are injected (a
// refused one recovers by a fresh grant, a status line or the current grant
// sent again), and their release of every input.
//
// Main actor only; the dispatcher hands each such message here in arrival
// order. An injection's failure hops back holding this weakly.
class RemoteInputMessages : public std::enable_shared_from_this<RemoteInputMessages> {
public:
    RemoteInputMessages(const ControlMessageDispatcher::Services& services,
                        const ControlMessageDispatcher::Seams& seams);
    RemoteInputMessages(const RemoteInputMessages&) = delete;
    RemoteInputMessages& operator=(const RemoteInputMessages&) = delete;

    void handleWindowTransferRequest(const WindowTransferRequest& request, const DeviceID& sender);
    void handleInputCapabilityRequest(const RemoteInputCapabilityRequest& request,
                                      const DeviceID& sender);
    void handleInputGrantAcknowledgement(const Uuid& grantID, const DeviceID& sender);
    void handleInput(const RemoteInputEnvelope& envelope, const DeviceID& sender,
                     std::uint64_t receivedAtNanoseconds);
    void handleReleaseAllInputs(const DeviceID& sender);

private:
    const PendingReceiver* record(const DeviceID& receiver) const;
    void refuse(const DeviceID& sender, const std::string& reason);
    void setStatus(std::string text);
    // A refused envelope: a fresh grant, a status line or the current grant
    // sent again, by what went wrong.
    struct EnvelopeRefusal {
        std::optional<RemoteInputGrantSessionErrorCase> sessionError;
        std::string description;
    };
    void recoverRefusedEnvelope(const RemoteInputEnvelope& envelope, const DeviceID& sender,
                                const RemoteInputGrantSession& session, std::uint64_t now,
                                const EnvelopeRefusal& refusal);

    const ControlMessageDispatcher::Services& services_;
    const ControlMessageDispatcher::Seams& seams_;
};

}  // namespace quorvel
