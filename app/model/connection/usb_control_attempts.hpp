#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "app/model/connection/connection_controller.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "transport/usb/usb_control_connection_gate.hpp"

namespace quorvel {

class ReceiverPairing;

// The control connections over a USB cable: the tunnel request through the
// gate that keeps one attempt current, its chain of retries while the
// receiver's app does not listen yet, the cool-down of a trusted receiver's
// cable route after a failed automatic attempt, and the choice of the bound
// cable for a nearby trusted receiver.
//
// Main actor only. The USB client's answers and the retries hop to the main
// actor holding this weakly; the gate and the chain tell a stale one.
class USBControlAttempts : public std::enable_shared_from_this<USBControlAttempts> {
public:
    // The status while a cable's tunnel is being opened.
    static constexpr const char* connectingText = "USB 케이블의 기기 앱에 연결하는 중입니다.";

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual bool ensureConnectionPrerequisites(DeviceSessionRoles requested) = 0;
        virtual bool checkReceiverLimits(DeviceSessionRoles requested) = 0;
        virtual void endAutomaticAttempt(bool automatic, bool reschedule) = 0;
    };

    USBControlAttempts(ConnectionController::Services& services, HostStatePublisher& publisher,
                       ReconnectBookkeeping& reconnect, TrustedUSBBindings& bindings,
                       ReceiverPairing& pairing, Delegate& delegate);
    ~USBControlAttempts();
    USBControlAttempts(const USBControlAttempts&) = delete;
    USBControlAttempts& operator=(const USBControlAttempts&) = delete;

    void begin(const USBMuxDevice& device, bool requiresTrustedResumption, DeviceSessionRoles roles,
               int retriesLeft, std::int64_t retryDelayMilliseconds);
    // A tunnel's request (or its retry) is out.
    bool isInProgress() const {
        return gate_.currentAttempt.has_value() || (chain_.has_value() && retryDevice_.has_value());
    }
    bool isPending(const USBMuxDevice& device) const;
    const USBControlConnectionGate& gate() const { return gate_; }
    // Makes the current request and the chain stale; a pending retry then
    // ends on its own.
    void reset();
    // And cancels the pending retry too.
    void cancel();

    bool isCoolingDown(const DeviceID& receiver);
    void coolDown(const DeviceID& receiver);
    void clearCooldown(const DeviceID& receiver) { cooldownUntil_.erase(receiver); }
    void clearCooldowns() { cooldownUntil_.clear(); }
    std::optional<USBMuxDevice> preferredDevice(const DiscoveredReceiver& receiver);

private:
    const HostPublishedState& state() const;
    void setStatus(std::string text);
    void tunnelFinished(const Uuid& token, const USBMuxDevice& device,
                        bool requiresTrustedResumption, DeviceSessionRoles roles, int retriesLeft,
                        std::int64_t retryDelayMilliseconds, USBMuxTunnelResult result);
    void retry(const Uuid& chain, const USBMuxDevice& device, bool requiresTrustedResumption,
               DeviceSessionRoles roles, int retriesLeft, std::int64_t delayMilliseconds);

    ConnectionController::Services& services_;
    HostStatePublisher& publisher_;
    ReconnectBookkeeping& reconnect_;
    TrustedUSBBindings& bindings_;
    ReceiverPairing& pairing_;
    Delegate& delegate_;

    USBControlConnectionGate gate_;
    // The chain of USB attempts whose retry may still run; a newer chain, a
    // gate reset or a stop makes it stale.
    std::optional<Uuid> chain_;
    // The device the pending retry of the chain asks for.
    std::optional<USBMuxDevice> retryDevice_;
    TaskHandle retry_;
    std::map<DeviceID, std::uint64_t> cooldownUntil_;
};

}  // namespace quorvel
