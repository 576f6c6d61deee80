#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

// Pointer motion as the cursor pipeline sees it: the global position in
// points, and whether the host's own injector caused it (a receiver moved the
// pointer), which the pipeline never echoes back.
struct PointerMotion {
    double x = 0;
    double y = 0;
    bool isInjected = false;
};

// The host's pointer motion, delivered on a thread of the source's own.
class PointerEventSource {
public:
    virtual ~PointerEventSource() = default;
    // Starts delivering motion; false when no source can be had here (no X
    // server, no permission). `onFailure` tells of a source that ended by
    // itself; both run on the source's thread.
    virtual bool start(std::function<void(const PointerMotion&)> onMotion,
                       std::function<void()> onFailure) = 0;
    // Stops delivering; when it returns, no callback runs any more.
    virtual void stop() = 0;
    // The pointer's global position now, nothing when it cannot be read.
    virtual std::optional<PointerMotion> currentPosition() = 0;
};

}  // namespace quorvel
