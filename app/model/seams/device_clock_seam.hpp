#pragma once

#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The clock synchronisation of each admitted receiver: started with its
// device session, stopped when it leaves. Main actor only.
class DeviceClockSeam {
public:
    virtual ~DeviceClockSeam() = default;

    virtual void start(const DeviceID& receiver, const Uuid& deviceSessionID) = 0;
    virtual void stop(const DeviceID& receiver) = 0;
};

// Until the distributed timing exists, no clock runs.
class NullDeviceClockSeam final : public DeviceClockSeam {
public:
    void start(const DeviceID&, const Uuid&) override {}
    void stop(const DeviceID&) override {}
};

}  // namespace quorvel
