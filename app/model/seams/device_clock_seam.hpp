#pragma once

#include <cstdint>

#include "core/clock/device_clock_messages.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The clock synchronisation of each admitted receiver: started with its
// device session, stopped when it leaves, fed with its replies. Main actor
// only.
class DeviceClockSeam {
public:
    virtual ~DeviceClockSeam() = default;

    virtual void start(const DeviceID& receiver, const Uuid& deviceSessionID) = 0;
    virtual void stop(const DeviceID& receiver) = 0;
    // A probe's reply, with the host uptime at which it arrived; checked
    // against the receiver's clock session by the handler.
    virtual void handleDeviceClockReply(const DeviceClockReply& reply, const DeviceID& sender,
                                        std::uint64_t receivedAtNanoseconds) = 0;
    virtual void handleDeviceClockAcknowledgement(const DeviceClockAcknowledgement& acknowledgement,
                                                  const DeviceID& sender) = 0;
};

// Until the distributed timing exists, no clock runs and every reply is
// stale.
class NullDeviceClockSeam final : public DeviceClockSeam {
public:
    void start(const DeviceID&, const Uuid&) override {}
    void stop(const DeviceID&) override {}
    void handleDeviceClockReply(const DeviceClockReply&, const DeviceID&, std::uint64_t) override {}
    void handleDeviceClockAcknowledgement(const DeviceClockAcknowledgement&,
                                          const DeviceID&) override {}
};

}  // namespace quorvel
