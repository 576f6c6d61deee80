/*
 * Supplies the bridge with PipeWire consumers: the factory translates a bridge request into a
 * PipeWire stream request and turns a refusal, thrown as an exception, into a null pointer. The
 * resulting object shares ownership of the consumer and derives its running state from the
 * consumer's phase.
 */
#include "hostkit/display/mutter_pipewire_display_stream.hpp"

#include <algorithm>
#include <cmath>

#include "hostkit/pipewire/pipewire_stream_consumer.hpp"

namespace quorvel {

MutterDisplayStreamFactory MutterPipeWireDisplayStream::factory(std::string remote) {
    return [remote = std::move(remote)](
               const MutterStreamRequest& request) -> std::shared_ptr<MutterDisplayStream> {
        PipeWireStreamRequest stream;
        stream.nodeID = request.node;
        stream.width = static_cast<int>(request.pixelWidth);
        stream.height = static_cast<int>(request.pixelHeight);
        // A rate Mutter would take for none is asked as 1 a second.
        const double rate = std::isfinite(request.refreshRate) ? request.refreshRate : 0;
        // Rounded, then held to 1 to 1000: 59.94 becomes 60, while 0.3 and a non-finite rate both
        // become 1.
        stream.refreshRate = static_cast<int>(std::clamp(std::lround(rate), 1L, 1000L));
        stream.remote = remote;
        stream.name = "quorvel-display";
        try {
            return std::make_shared<MutterPipeWireDisplayStream>(
                PipeWireStreamConsumer::connect(std::move(stream)));
        } catch (const PipeWireStreamError&) {
            return nullptr;
        }
    };
}

MutterPipeWireDisplayStream::MutterPipeWireDisplayStream(
    std::shared_ptr<PipeWireStreamConsumer> consumer)
    : consumer_(std::move(consumer)) {}

MutterPipeWireDisplayStream::~MutterPipeWireDisplayStream() = default;

bool MutterPipeWireDisplayStream::isRunning() const {
    // Every phase but closed counts as running.
    return consumer_ && consumer_->phase() != PipeWireStreamPhase::closed;
}

}  // namespace quorvel
