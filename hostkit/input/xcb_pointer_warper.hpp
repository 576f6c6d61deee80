#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "hostkit/input/pointer_warping.hpp"

namespace quorvel {

// Warps the X server's pointer over a connection of its own (WarpPointer on
// the root window), then asks the server where the pointer is, so a warp the
// server clamped or refused reports false. The pointer's state is a
// QueryPointer on the same connection. The connection is opened on the
// first warp and again after the server went away. Any thread; warps are
// serialized.
class XcbPointerWarper final : public PointerWarping {
public:
    // `displayName` as in $DISPLAY; empty: $DISPLAY.
    explicit XcbPointerWarper(std::string displayName);
    ~XcbPointerWarper() override;
    XcbPointerWarper(const XcbPointerWarper&) = delete;
    XcbPointerWarper& operator=(const XcbPointerWarper&) = delete;

    bool warp(double x, double y) override;
    std::optional<PointerState> pointerState() override;

private:
    struct Connection;
    bool connect();  // under mutex_

    const std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace quorvel
