#pragma once

#include "core/support/device_id.hpp"

namespace quorvel {

// The encrypted cursor channel of each display receiver, built from the
// cursor port and token in its record once they match the video token. The
// connection dispatcher asks for it when the receiver announces its cursor
// channel; the video stream, when its first frame is confirmed. One object
// (the stream cursor and input seam) serves both. Main actor only.
class CursorChannelSeam {
public:
    virtual ~CursorChannelSeam() = default;

    // Builds or rebuilds the receiver's channel from its record; reports its
    // own failures.
    virtual void setupCursorChannel(const DeviceID& receiver) = 0;
};

}  // namespace quorvel
