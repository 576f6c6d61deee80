#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A top-level window's place on the screen: its client area and the frame
// the window manager draws around it.
struct WindowFrame {
    std::int32_t x = 0;  // client area, root coordinates
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t left = 0;  // frame extents
    std::uint32_t right = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;

    // The outer frame, title bar included, in root coordinates.
    std::int64_t outerX() const { return std::int64_t{x} - left; }
    std::int64_t outerY() const { return std::int64_t{y} - top; }
    std::uint64_t outerWidth() const { return std::uint64_t{width} + left + right; }
    std::uint64_t outerHeight() const { return std::uint64_t{height} + top + bottom; }

    bool operator==(const WindowFrame&) const = default;
};

// WM_CLASS: the instance names one program's windows, the class the program.
struct WindowClass {
    std::string instance;
    std::string className;
    bool operator==(const WindowClass&) const = default;
};

// The _NET_WM_STATEs that keep a window manager from moving a window.
struct WindowStates {
    bool maximized = false;  // either direction
    bool fullscreen = false;
    bool any() const { return maximized || fullscreen; }
    bool operator==(const WindowStates&) const = default;
};

// What the desktop tells about its top-level windows, and the few requests
// window transfer makes of them. Every answer may be missing: windows vanish
// at any moment and other clients set properties of any shape.
// Implementations never throw and never wait without a bound. Main actor,
// except onActivation.
class WindowDirectory {
public:
    enum class Kind { plain, other };  // plain: a normal window, a dialog, or untyped

    virtual ~WindowDirectory() = default;

    // A display server answers, so windows can be read and moved at all.
    virtual bool isReachable() = 0;
    // A window manager names itself (_NET_SUPPORTING_WM_CHECK); without one
    // the directory configures windows itself and knows no client list.
    virtual bool hasWindowManager() = 0;

    // Managed top-level windows, the topmost first.
    virtual std::vector<std::uint32_t> windowsTopFirst() = 0;
    // The same windows in the order they were first managed.
    virtual std::vector<std::uint32_t> clientList() = 0;
    virtual std::optional<std::int32_t> processOf(std::uint32_t window) = 0;
    virtual std::optional<Kind> kindOf(std::uint32_t window) = 0;
    virtual std::optional<std::uint32_t> activeWindow() = 0;
    virtual std::optional<WindowFrame> frameOf(std::uint32_t window) = 0;
    virtual std::optional<WindowClass> classOf(std::uint32_t window) = 0;
    virtual WindowStates statesOf(std::uint32_t window) = 0;

    // The window tree, for windows no list names.
    virtual std::optional<std::uint32_t> rootWindow() = 0;
    // Mapped children, bottom first.
    virtual std::vector<std::uint32_t> childrenOf(std::uint32_t window) = 0;
    // A client's own top-level window (it carries WM_STATE, or, with no
    // window manager, it is mapped on the root) rather than a frame.
    virtual bool isClientWindow(std::uint32_t window) = 0;
    virtual bool isProcessAlive(std::int32_t processID) = 0;

    // Requests. Each answers the error code the display server refused it
    // with, or nothing when it was sent; whether it took effect shows only
    // in a later read. Sizes are of the client area, positions of the outer
    // frame's top left, in root coordinates.
    virtual std::optional<std::int32_t> resize(std::uint32_t window, std::uint32_t width,
                                               std::uint32_t height) = 0;
    virtual std::optional<std::int32_t> move(std::uint32_t window, std::int32_t x,
                                             std::int32_t y) = 0;
    virtual std::optional<std::int32_t> removeStates(std::uint32_t window, WindowStates states) = 0;
    // Raises the window and gives it the focus.
    virtual void activate(std::uint32_t window) = 0;
    // Waits until the display server reports a change of the window (its
    // geometry, a property, its end) or the uptime clock the directory was
    // given reaches `deadlineNanoseconds`; true when a change came.
    virtual bool awaitChange(std::uint32_t window, std::uint64_t deadlineNanoseconds) = 0;

    // Called with the process of each newly active window, on a thread of
    // the directory's own; set before the first activation can matter.
    virtual void observeActivations(std::function<void(std::int32_t processID)> observer) = 0;
};

}  // namespace quorvel
