#pragma once

#include <optional>

namespace quorvel {

// Where the host's pointer is, in the pointer space of the cursor pipeline
// and the display bounds (the X root window's pixels), and whether a mouse
// button is held down.
struct PointerState {
    double x = 0;
    double y = 0;
    bool isButtonPressed = false;
    bool operator==(const PointerState&) const = default;
};

// Puts the host's pointer at a position of that space as a warp: no input
// event is made, so nothing watching input sees it. Any thread.
class PointerWarping {
public:
    virtual ~PointerWarping() = default;
    // True once the pointer is there.
    virtual bool warp(double x, double y) = 0;
    // Asked of the platform now; nothing when it cannot be asked.
    virtual std::optional<PointerState> pointerState() = 0;
};

}  // namespace quorvel
