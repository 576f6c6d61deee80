/*
 * Connects a PipeWire stream consumer to the display capture interface. Opening a display resolves
 * its ID to a consumer once, and the run then shares ownership of that consumer, so later changes
 * in the lookup do not touch a running capture. Each grab asks the consumer for a picture newer
 * than the last sequence copied and has it written straight into the caller's buffer.
 */
#include "hostkit/video/pipewire_capture_backend.hpp"

#include "hostkit/pipewire/pipewire_stream_consumer.hpp"
#include "hostkit/video/display_capturing.hpp"

namespace quorvel {

namespace {

class PipeWireCaptureRun final : public DisplayCaptureRun {
public:
    explicit PipeWireCaptureRun(std::shared_ptr<PipeWireStreamConsumer> consumer)
        : consumer_(std::move(consumer)) {}
    ~PipeWireCaptureRun() override {
        // The consumer may outlive the run through its other owners, so the callback has to be
        // taken off here or it would still be called for a run that is gone.
        if (listener_) consumer_->removeFrameListener(*listener_);
    }

    // Told on the consumer's loop thread, once the new picture can be copied.
    bool notifyArrivals(std::function<void()> arrived) override {
        listener_ = consumer_->addFrameListener(std::move(arrived));
        return true;
    }

    // Throws PipeWireStreamError once the stream closed.
    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        // A forced grab passes 0, the value a fresh run starts with, so the last picture counts as
        // unseen: after sequence 7, a normal grab passes 7 and a forced one 0.
        const std::optional<PipeWireFrame> frame =
            consumer_->copyLatestFrame(force ? 0 : lastSequence_, out);
        if (!frame) return std::nullopt;
        // Advanced only after a successful copy, so an empty grab leaves the position as it was.
        lastSequence_ = frame->sequence;
        return GrabbedPicture{frame->width, frame->height, frame->stride};
    }

private:
    const std::shared_ptr<PipeWireStreamConsumer> consumer_;
    std::uint64_t lastSequence_ = 0;
    std::optional<std::uint64_t> listener_;
};

}  // namespace

PipeWireCaptureBackend::PipeWireCaptureBackend(PipeWireConsumerLookup lookup)
    : lookup_(std::move(lookup)) {}

std::optional<CaptureDisplayGeometry> PipeWireCaptureBackend::geometry(std::uint32_t displayID) {
    // An empty lookup function is treated like an unknown display instead of being called, which
    // would throw.
    const std::shared_ptr<PipeWireStreamConsumer> consumer = lookup_ ? lookup_(displayID) : nullptr;
    if (!consumer) return std::nullopt;
    return CaptureDisplayGeometry{0, 0, consumer->request().width, consumer->request().height};
}

std::unique_ptr<DisplayCaptureRun> PipeWireCaptureBackend::open(std::uint32_t displayID) {
    std::shared_ptr<PipeWireStreamConsumer> consumer = lookup_ ? lookup_(displayID) : nullptr;
    if (!consumer) throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID);
    return std::make_unique<PipeWireCaptureRun>(std::move(consumer));
}

}  // namespace quorvel
