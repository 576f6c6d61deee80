#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/connection/pending_receiver.hpp"

namespace quorvel {

class HostPairingSession;
class QRQuickConnection;

// The admitted receivers' records, from admission until their cleanup, and
// the sessions told goodbye whose connection has not closed yet: the only
// copy of each record, its session rows as published, and the message sent
// on its session.
//
// Main actor only.
class ReceiverRecords : public std::enable_shared_from_this<ReceiverRecords> {
public:
    ReceiverRecords(MainActor& mainActor, HostStatePublisher& publisher,
                    ConnectionController::Delegate& delegate);
    ~ReceiverRecords();
    ReceiverRecords(const ReceiverRecords&) = delete;
    ReceiverRecords& operator=(const ReceiverRecords&) = delete;

    void attachQRQuickConnection(QRQuickConnection* qr) { qr_ = qr; }

    const std::map<DeviceID, PendingReceiver>& all() const { return pending_; }
    bool contains(const DeviceID& receiver) const { return pending_.contains(receiver); }
    const PendingReceiver* find(const DeviceID& receiver) const;
    std::vector<DeviceSessionRoles> roles() const;
    // The receiver whose record holds the session, if any.
    std::optional<DeviceID> receiverOf(const std::shared_ptr<HostPairingSession>& session) const;
    bool holds(const std::shared_ptr<HostPairingSession>& session) const {
        return receiverOf(session).has_value();
    }
    bool wasOpenedAt(const ControlEndpoint& opened) const;
    // Those with a record or a display row.
    std::set<DeviceID> busyReceivers() const;
    bool isShown(const DeviceID& receiver) const;

    // Keeps the record of an admitted receiver, in place of any earlier one.
    void admit(PendingReceiver record);
    // Every record, taken out (the rows are not republished).
    std::map<DeviceID, PendingReceiver> takeAll();
    bool update(const DeviceID& receiver, const std::function<void(PendingReceiver&)>& edit);
    void markStopping(const DeviceID& receiver);
    std::set<DeviceID> readyAudioOnly(const std::set<DeviceID>& among) const;
    void send(const DeviceID& receiver, ControlMessage message);
    std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const;
    void publishSummaries();
    // Drops the record and the display rows; the speaker group learns who is
    // left. Returns the record's pairing session, to be told or cancelled.
    std::shared_ptr<HostPairingSession> remove(const DeviceID& receiver);

    // Tells the receiver why its session ends and keeps the session until
    // its connection has closed, at most ConnectionController::kFarewellHold.
    void sayGoodbye(const std::shared_ptr<HostPairingSession>& session, const std::string& reason);
    void connectionClosed(const std::shared_ptr<HostPairingSession>& session);
    // Cancels every record's session (the controller goes).
    void cancelAll();

private:
    const HostPublishedState& state() const;
    void dropRecord(const DeviceID& receiver);

    MainActor& mainActor_;
    HostStatePublisher& publisher_;
    ConnectionController::Delegate& delegate_;
    QRQuickConnection* qr_ = nullptr;
    std::map<DeviceID, PendingReceiver> pending_;
    // Sessions told goodbye whose connection has not closed yet.
    std::set<std::shared_ptr<HostPairingSession>> farewells_;
};

}  // namespace quorvel
