#pragma once

#include <memory>
#include <string>

#include "hostkit/display/mutter_display_stream.hpp"

namespace quorvel {

class PipeWireStreamConsumer;

// A Mutter display's stream consumed through PipeWire: the consumer the
// capture copies pictures from and the pointer source reads the cursor
// metadata of. Any thread.
class MutterPipeWireDisplayStream final : public MutterDisplayStream {
public:
    // Consumers of Mutter's streams on the PipeWire daemon at `remote` (a
    // socket name in $XDG_RUNTIME_DIR or an absolute path; empty: the
    // session's own). A daemon that cannot be reached, or refuses the
    // stream, makes no consumer.
    static MutterDisplayStreamFactory factory(std::string remote = {});

    explicit MutterPipeWireDisplayStream(std::shared_ptr<PipeWireStreamConsumer> consumer);
    ~MutterPipeWireDisplayStream() override;

    bool isRunning() const override;
    const std::shared_ptr<PipeWireStreamConsumer>& consumer() const { return consumer_; }

private:
    const std::shared_ptr<PipeWireStreamConsumer> consumer_;
};

}  // namespace quorvel
