#pragma once

#include <cstdint>
#include <optional>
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
    bool operator==(const WindowFrame&) const = default;
};

// What the desktop tells about its top-level windows. Every answer may be
// missing: windows vanish at any moment and other clients set properties of
// any shape. Implementations never throw.
class WindowDirectory {
public:
    enum class Kind { plain, other };  // plain: a normal window, a dialog, or untyped

    virtual ~WindowDirectory() = default;
    // Top-level windows, the topmost first.
    virtual std::vector<std::uint32_t> windowsTopFirst() = 0;
    virtual std::optional<std::int32_t> processOf(std::uint32_t window) = 0;
    virtual std::optional<Kind> kindOf(std::uint32_t window) = 0;
    virtual std::optional<std::uint32_t> activeWindow() = 0;
    virtual std::optional<WindowFrame> frameOf(std::uint32_t window) = 0;
};

// The windows of one application (a process), counted the way window transfer
// needs them: only plain windows, topmost first. Main actor; each call asks
// the directory afresh.
class WindowLookup {
public:
    explicit WindowLookup(WindowDirectory& directory) : directory_(directory) {}

    // The active window when it is one of the process's windows, else its
    // topmost one.
    std::optional<std::uint32_t> focusedWindow(std::int32_t processID);
    std::optional<std::uint32_t> window(std::int32_t processID, int index);
    int windowCount(std::int32_t processID);
    std::optional<WindowFrame> frame(std::uint32_t window) { return directory_.frameOf(window); }

private:
    std::vector<std::uint32_t> windowsOf(std::int32_t processID);

    WindowDirectory& directory_;
};

}  // namespace quorvel
