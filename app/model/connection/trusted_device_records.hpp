#pragma once

#include <memory>
#include <vector>

#include "app/model/connection/connection_controller.hpp"

namespace quorvel {

class TrustedKeySnapshot;
struct TrustedPeerRecord;

// The trust records of the receivers: the published list and the copy of
// their signing keys the pairing sessions read, reloaded after each trust
// change, and the forgetting of one receiver or of every one (only while
// it, or every receiver, is not connected). Once none is left, the next
// first pairing asks again whether to reconnect automatically.
//
// Main actor only.
class TrustedDeviceRecords {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The receiver has a record, a stream session or a display row.
        virtual bool isReceiverConnected(const DeviceID& receiver) const = 0;
        // A pairing runs or a receiver has a record.
        virtual bool isAnyReceiverConnected() const = 0;
        // Its trust record is gone: what else the road keeps of it goes too.
        virtual void forgetReceiver(const DeviceID& receiver) = 0;
        virtual void forgetAllReceivers() = 0;
    };

    TrustedDeviceRecords(ConnectionController::Services& services, HostStatePublisher& publisher,
                         Delegate& delegate);
    TrustedDeviceRecords(const TrustedDeviceRecords&) = delete;
    TrustedDeviceRecords& operator=(const TrustedDeviceRecords&) = delete;

    // Shared with the pairing sessions, which read it on their own queues.
    std::shared_ptr<const TrustedKeySnapshot> keys() const;
    // Takes the keys of records already published.
    void replaceKeys(const std::vector<TrustedPeerRecord>& records);
    // Reloads the published records (after a trust change).
    void reload();
    void removeTrustedDevice(const DeviceID& receiver);
    void resetAllTrustedDevices();

private:
    const HostPublishedState& state() const;
    void setStatus(std::string text);
    // No trusted receiver is left to have been asked about.
    void forgetAutomaticReconnectPrompt();

    ConnectionController::Services& services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    std::shared_ptr<TrustedKeySnapshot> keys_;
};

}  // namespace quorvel
