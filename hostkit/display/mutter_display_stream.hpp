#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel {

// What the Mutter bridge keeps of a display's PipeWire stream: Mutter makes
// the virtual monitor only once a consumer of the stream negotiated its
// format, and drops absolute pointer motion aimed at a stream nobody
// consumes, so the bridge holds one consumer from the creation to the release
// of every display. Implementations say on which threads they may be read.
class MutterDisplayStream {
public:
    virtual ~MutterDisplayStream() = default;
    // False once the stream ended or failed; it never runs again.
    virtual bool isRunning() const = 0;
};

// What a consumer of a display's stream asks for: BGRx at this pixel size,
// no fixed frame rate, at most the display's refresh rate.
struct MutterStreamRequest {
    std::uint32_t node = 0;  // the PipeWire node of the stream
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    double refreshRate = 0;
};

// Connects a consumer to a stream's node; null when PipeWire refused it. Any
// wait for the negotiation itself is the bridge's (it watches Mutter list
// the monitor), so a factory returns as soon as the consumer connected.
using MutterDisplayStreamFactory =
    std::function<std::shared_ptr<MutterDisplayStream>(const MutterStreamRequest&)>;

}  // namespace quorvel
