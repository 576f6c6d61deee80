#pragma once

#include <memory>

#include "app/model/connection/connection_controller.hpp"
#include "transport/control/remote_control_ingress_queue.hpp"

namespace quorvel {

class HostPairingSession;
class ReceiverRecords;

// The ingress of the admitted receivers' control messages: a session offers
// each message on its own queue, and one drain per receiver hands them to the
// dispatcher on the main actor in batches; a flooding receiver is closed.
// Each drain or close acts only while the host runs and the receiver's record
// still belongs to the session that delivered the messages.
//
// Main actor only, but for the offers made on the sessions' queues.
class ControlIngressDrain : public std::enable_shared_from_this<ControlIngressDrain> {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The receiver offered more than its queue holds: its session ends.
        virtual void closeForControlFlood(const DeviceID& receiver) = 0;
    };

    ControlIngressDrain(MainActor& mainActor, HostStatePublisher& publisher,
                        const ReceiverRecords& records, ConnectionController::Delegate& dispatcher,
                        Delegate& delegate);
    ControlIngressDrain(const ControlIngressDrain&) = delete;
    ControlIngressDrain& operator=(const ControlIngressDrain&) = delete;

    RemoteControlIngressQueue& queue() { return *ingress_; }
    // Offers the session's secure messages here.
    void attach(const std::shared_ptr<HostPairingSession>& session);

private:
    void startIngressDrain(const DeviceID& receiver,
                           const std::weak_ptr<HostPairingSession>& session);
    void processControlIngress(const DeviceID& receiver,
                               const std::shared_ptr<HostPairingSession>& session);
    void closeForControlFlood(const DeviceID& receiver,
                              const std::weak_ptr<HostPairingSession>& session);
    bool deliversFor(const DeviceID& receiver,
                     const std::shared_ptr<HostPairingSession>& session) const;
    // A drain or close that found its session no longer current: what the
    // session left queued would pin the drain flag, so it goes, unless a
    // newer session of the receiver owns the queue by now.
    void abandonIngress(const DeviceID& receiver,
                        const std::shared_ptr<HostPairingSession>& session);

    MainActor& mainActor_;
    HostStatePublisher& publisher_;
    const ReceiverRecords& records_;
    ConnectionController::Delegate& dispatcher_;
    Delegate& delegate_;
    // Shared with the message callbacks of the sessions, which may outlive
    // the controller by a hop.
    std::shared_ptr<RemoteControlIngressQueue> ingress_ =
        std::make_shared<RemoteControlIngressQueue>(
            ConnectionController::kIngressCapacityPerReceiver);
};

}  // namespace quorvel
