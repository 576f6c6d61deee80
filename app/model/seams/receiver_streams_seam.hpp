#pragma once

#include "core/support/device_id.hpp"

namespace quorvel {

// The video streams and virtual displays of admitted receivers, as far as
// the connection road needs them: whether a receiver still streams or is
// still being torn down (then it is busy and not connected again), and the
// teardown of its streams when it leaves. Main actor only.
class ReceiverStreamsSeam {
public:
    virtual ~ReceiverStreamsSeam() = default;

    virtual bool hasStreamSession(const DeviceID& receiver) const = 0;
    virtual bool isStreamCleanupInProgress(const DeviceID& receiver) const = 0;
    // Stops the receiver's streams and releases its display, at its own pace.
    virtual void endStreams(const DeviceID& receiver) = 0;
};

// Until the video orchestration exists, no receiver streams.
class NullReceiverStreamsSeam final : public ReceiverStreamsSeam {
public:
    bool hasStreamSession(const DeviceID&) const override { return false; }
    bool isStreamCleanupInProgress(const DeviceID&) const override { return false; }
    void endStreams(const DeviceID&) override {}
};

}  // namespace quorvel
