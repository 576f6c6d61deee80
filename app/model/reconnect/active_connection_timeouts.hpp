#pragma once

#include <string>
#include <vector>

#include "app/model/host_state_publisher.hpp"
#include "app/model/receiver_task_map.hpp"
#include "core/pairing/active_connection_timeout.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// Ends every admitted receiver's connection once the time the user chose has
// passed since its timer was armed (at admission, or at the last change of
// the setting), and pauses its automatic reconnection, so it does not come
// back without the user. A timer carries the setting in force when it was
// armed; the timer map's generations keep a late timer from ending a newer
// connection of the same receiver. Main actor only.
class ActiveConnectionTimeouts {
public:
    // What the timers ask of the connection road. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The admitted receivers, and whether one is admitted.
        virtual std::vector<DeviceID> admittedReceivers() const = 0;
        virtual bool isAdmitted(const DeviceID& receiver) const = 0;
        virtual void suppressAutomaticReconnect(const DeviceID& receiver) = 0;
        // Ends the receiver's session, telling it why.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
    };

    ActiveConnectionTimeouts(ReceiverTaskMap& timers, HostStatePublisher& publisher,
                             Delegate& delegate);
    ActiveConnectionTimeouts(const ActiveConnectionTimeouts&) = delete;
    ActiveConnectionTimeouts& operator=(const ActiveConnectionTimeouts&) = delete;

    // The setting changed (it is stored already): every admitted receiver
    // gets a fresh full period from now, or none; the running host says so.
    void settingChanged();
    void rearmAll();
    void arm(const DeviceID& receiver);

    // The text of the end, naming the duration that was in force.
    static std::string expiryText(ActiveConnectionTimeout timeout);

private:
    void expired(const DeviceID& receiver, ActiveConnectionTimeout armedWith);

    ReceiverTaskMap& timers_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
};

}  // namespace quorvel
