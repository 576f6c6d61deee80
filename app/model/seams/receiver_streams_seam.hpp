#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/protocol/receiver_descriptor.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/video/receiver_statistics.hpp"

namespace quorvel {

// The video streams and virtual displays of admitted receivers, as the
// connection road and the control-message dispatcher need them. The road asks
// whether a receiver still streams or is still being torn down (then it is
// busy and not connected again) and ends its streams when it leaves; the
// dispatcher hands on what a receiver says about its stream. Each call reads
// the receiver's record (its descriptor, video port and token) itself. Main
// actor only.
class ReceiverStreamsSeam {
public:
    virtual ~ReceiverStreamsSeam() = default;

    virtual bool hasStreamSession(const DeviceID& receiver) const = 0;
    virtual bool isStreamCleanupInProgress(const DeviceID& receiver) const = 0;
    // Stops the receiver's streams and releases its display, at its own pace,
    // and forgets its stream state (controller, gates, generations).
    virtual void endStreams(const DeviceID& receiver) = 0;

    // Whether `next`, a new description of the receiver, changes its running
    // stream; false when its record had no description before.
    virtual bool receiverDescriptorChangesStream(const DeviceID& receiver,
                                                 const ReceiverDescriptor& next) const = 0;
    // Starts the receiver's stream once its record knows a video port and
    // token; does nothing before that or while one runs.
    virtual void startNetworkVideoStream(const DeviceID& receiver) = 0;
    // Whether a rebuild of the receiver's stream is pending.
    virtual bool hasStreamReconfiguration(const DeviceID& receiver) const = 0;
    // The configuration identifier of the receiver's current stream session.
    virtual std::optional<Uuid> streamConfigurationID(const DeviceID& receiver) const = 0;
    // The receiver applied the current configuration: its video path is ready.
    virtual void handleStreamConfigurationReady(const DeviceID& receiver,
                                                const Uuid& configurationID) = 0;
    virtual void requestKeyFrame(const DeviceID& receiver) = 0;
    // Adapts the receiver's running stream to a statistics sample the
    // dispatcher accepted (validated, throttled) at `nowNanoseconds` on the
    // continuous clock. Returns the reason to end the receiver's session
    // with (sustained heat, a failed bitrate change), or nothing. A receiver
    // without a running stream or controller is left alone.
    virtual std::optional<std::string> adaptStream(const DeviceID& receiver,
                                                   const ReceiverStatistics& statistics,
                                                   std::uint64_t nowNanoseconds) = 0;
};

// Until the video orchestration exists, no receiver streams: descriptions
// change nothing, starts and rebuilds do nothing and statistics are dropped.
class NullReceiverStreamsSeam final : public ReceiverStreamsSeam {
public:
    bool hasStreamSession(const DeviceID&) const override { return false; }
    bool isStreamCleanupInProgress(const DeviceID&) const override { return false; }
    void endStreams(const DeviceID&) override {}
    bool receiverDescriptorChangesStream(const DeviceID&,
                                         const ReceiverDescriptor&) const override {
        return false;
    }
    void startNetworkVideoStream(const DeviceID&) override {}
    bool hasStreamReconfiguration(const DeviceID&) const override { return false; }
    std::optional<Uuid> streamConfigurationID(const DeviceID&) const override {
        return std::nullopt;
    }
    void handleStreamConfigurationReady(const DeviceID&, const Uuid&) override {}
    void requestKeyFrame(const DeviceID&) override {}
    std::optional<std::string> adaptStream(const DeviceID&, const ReceiverStatistics&,
                                           std::uint64_t) override {
        return std::nullopt;
    }
};

}  // namespace quorvel
