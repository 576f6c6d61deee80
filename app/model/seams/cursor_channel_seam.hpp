#pragma once

#include "core/support/device_id.hpp"

namespace quorvel {

// The encrypted cursor channel of each display receiver, built from the
// cursor port and token in its record once they match the video token.
// Main actor only.
class CursorChannelSeam {
public:
    virtual ~CursorChannelSeam() = default;

    // Builds or rebuilds the receiver's channel from its record; reports its
    // own failures.
    virtual void setupCursorChannel(const DeviceID& receiver) = 0;
};

// Until the cursor orchestration exists no channel is built.
class NullCursorChannelSeam final : public CursorChannelSeam {
public:
    void setupCursorChannel(const DeviceID&) override {}
};

}  // namespace quorvel
