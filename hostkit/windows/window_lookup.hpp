#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "hostkit/windows/window_directory.hpp"

namespace quorvel {

// Finds the windows of one application (a process) the way window transfer
// needs them, and the applications themselves. Windows count when they are
// plain (normal, dialog or untyped); an application is a live process, given
// by _NET_WM_PID, that owns one. Sources are tried cheapest first and merged
// without duplicates; nothing here fails loudly, a miss is an empty answer.
// Main actor; each call asks the directory afresh, unless told to keep what
// it read (see keepWhatIsRead).
class WindowLookup {
public:
    // Windows of less than this outer size are never hit-tested.
    static constexpr std::uint64_t minimumProbedWidth = 96;
    static constexpr std::uint64_t minimumProbedHeight = 72;
    // Bounds of the window-tree walk.
    static constexpr int maximumTreeDepth = 8;
    static constexpr std::size_t maximumTreeWindows = 256;

    explicit WindowLookup(WindowDirectory& directory) : directory_(directory) {}

    // For one operation over the desktop, whose lookups of every application
    // would otherwise read every window again for each: keeps each window's
    // owner and kind, which do not change while the window lives, and the
    // stacking list with its frames until forgetGeometry(), which whoever
    // moves or raises a window calls.
    void keepWhatIsRead() { keep_ = true; }
    void forgetGeometry() {
        stacking_.reset();
        frames_.clear();
    }

    // Processes owning a plain window, in the order the window manager first
    // managed their windows; with no window manager, in the order of the
    // tree walk. Every process is listed once; dead ones are left out.
    std::vector<std::int32_t> applications();
    // The owner of the active window.
    std::optional<std::int32_t> frontmostApplication();
    // WM_CLASS of the application's first window that has one.
    std::optional<WindowClass> applicationClass(std::int32_t processID);

    // The active window when it is one of the process's windows, else its
    // topmost one.
    std::optional<std::uint32_t> focusedWindow(std::int32_t processID);
    // The process's plain windows, topmost first; with no window manager,
    // what the tree walk finds.
    std::vector<std::uint32_t> windowList(std::int32_t processID);
    // The process's windows that are really on top where the process shows
    // them: each probe point of a large enough window is tested against the
    // stacking list, topmost first.
    std::vector<std::uint32_t> hitTestWindows(std::int32_t processID);
    // Client windows of the process found by walking the tree from the root,
    // breadth first, not entering other clients' windows; the first level
    // that finds any ends the walk.
    std::vector<std::uint32_t> treeWindows(std::int32_t processID);
    // Every source in order: the focused window first, the window list, the
    // hit tests, and the tree walk only when nothing else found one.
    std::vector<std::uint32_t> candidateWindows(std::int32_t processID);

    std::optional<std::uint32_t> window(std::int32_t processID, int index);
    int windowCount(std::int32_t processID);
    std::optional<WindowFrame> frame(std::uint32_t window) { return directory_.frameOf(window); }

private:
    struct Facts {
        std::optional<std::int32_t> process;
        std::optional<WindowDirectory::Kind> kind;
    };

    bool isPlainWindowOf(std::uint32_t window, std::int32_t processID);
    Facts factsOf(std::uint32_t window);
    std::vector<std::uint32_t> windowsTopFirst();
    std::optional<WindowFrame> frameOf(std::uint32_t window);

    WindowDirectory& directory_;
    bool keep_ = false;
    std::map<std::uint32_t, Facts> facts_;
    std::optional<std::vector<std::uint32_t>> stacking_;
    std::map<std::uint32_t, std::optional<WindowFrame>> frames_;
};

}  // namespace quorvel
