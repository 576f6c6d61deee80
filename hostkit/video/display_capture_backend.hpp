#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/change_notifier.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// Where a display lies in the framebuffer that holds it, in pixels.
struct CaptureDisplayGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const CaptureDisplayGeometry&) const = default;
};

// A picture a backend copied: its size and row length in bytes (BGRA).
struct GrabbedPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
};

// One capture run of one display on a backend (X11, sway's screencopy, a
// PipeWire stream of Mutter or KWin, the software display).
// Used on the capture's queue only.
class DisplayCaptureRun {
public:
    virtual ~DisplayCaptureRun() = default;
    // Copies the display's current picture into `out` (resized to fit) when it
    // changed since the last grab, or always with `force`; nothing when it did
    // not change. Throws when the display or the server is gone: the run is
    // over then.
    virtual std::optional<GrabbedPicture> grab(bool force, Bytes& out) = 0;
    // Asks the run to call `arrived` each time a new picture may be there to
    // grab (a compositor's buffer, a copy finished, damage) and when the run
    // ended (the next grab throws), so the capture grabs on arrival instead
    // of polling. `arrived` runs on a thread of the
    // run's own, must not block and must not grab; the run calls it no more
    // once destroyed. Set once, before the first grab. False: the run cannot
    // tell, and the capture polls it on its own grid.
    virtual bool notifyArrivals(std::function<void()> arrived) {
        (void)arrived;
        return false;
    }
};

// Where the displays lie on the screen that shows them, as the display
// registry knows them; nothing for an identifier it does not know.
using DisplayGeometryLookup = std::function<std::optional<CaptureDisplayGeometry>(std::uint32_t)>;

// A source of display pictures: the X server, sway through wlr-screencopy,
// Mutter's or KWin's PipeWire streams, or the in-process software display.
class DisplayCaptureBackend {
public:
    virtual ~DisplayCaptureBackend() = default;
    // Nothing when no display has this identifier.
    virtual std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) = 0;
    // Throws DisplayCaptureError(displayNotFound) or the backend's error.
    virtual std::unique_ptr<DisplayCaptureRun> open(std::uint32_t displayID) = 0;
};

// The software display's side, as a framebuffer provider: its pixels, size,
// stride and a counter that moves with every change, and where each display
// lies. A software display (or the test pattern) implements it; any thread.
class FramebufferProvider {
public:
    struct Copy {
        std::uint64_t changeCounter = 0;
        GrabbedPicture picture;
    };

    virtual ~FramebufferProvider() = default;
    virtual std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) const = 0;
    virtual std::optional<std::uint64_t> changeCounter(std::uint32_t displayID) const = 0;
    // Copies the display's BGRA pixels into `out` (resized to fit); nothing
    // when the display is gone.
    virtual std::optional<Copy> copyPixels(std::uint32_t displayID, Bytes& out) const = 0;
    // Calls `changed` after each change of the display's picture and when the
    // display goes away, on the thread that changed it, for as long as the
    // watch lives (ChangeNotifier's rules). None when the provider cannot
    // tell, or has no such display: the capture polls then.
    virtual std::unique_ptr<ChangeNotifier::Watch> watchChanges(
        std::uint32_t displayID, std::function<void()> changed) const {
        (void)displayID;
        (void)changed;
        return nullptr;
    }
};

}  // namespace quorvel
