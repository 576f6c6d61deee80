#pragma once

#include "core/video/receiver_statistics.hpp"

namespace quorvel {

// The host's own heat and power state, as the stream adaptation reads it on
// every statistics sample.
class StreamResourceStateReading {
public:
    virtual ~StreamResourceStateReading() = default;
    virtual StreamResourceState current() = 0;
};

}  // namespace quorvel
