#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/model/windows/focused_window_transfer_error.hpp"
#include "core/layout/focused_window_placement.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/windows/window_directory.hpp"
#include "hostkit/windows/window_lookup.hpp"

namespace quorvel {

// One window-transfer operation (a transfer, a pull or a recall) on the
// desktop's windows: reading a window's frame, moving one window onto a
// display and checking where it really went, and the choices of which
// window that is.
//
// Frames are global points: the directory's root coordinates less
// `globalOrigin`, the main display's top left. A window's frame is its outer
// frame, title bar included.
//
// The window manager answers asynchronously, so every request is followed
// by a wait for its answer of at most kAnswerWait, and the whole operation
// ends kOperationCap after the mover was made: a move found past it fails
// with moveVerificationFailed, and a recall counts the windows it no longer
// reaches as refused. Both run on the given clock. Main actor; one mover
// per operation, never kept.
//
// A client may answer the window manager's move by putting its window back,
// as soon as it hears of the move: a window that reached its place counts as
// placed only once it has kept still for kStillness (within the answer
// wait), so the read-back sees where the client left it.
class WindowMover {
public:
    static constexpr std::chrono::milliseconds kAnswerWait{250};
    static constexpr std::chrono::milliseconds kOperationCap{1500};
    static constexpr std::chrono::milliseconds kStillness{100};
    static constexpr double kVerifiedScore = 2.0;
    static constexpr double kRecallScore = 0.5;
    static constexpr double kFrontmostBonus = 10.0;

    struct RecallCounts {
        int moved = 0;
        int refused = 0;
        bool operator==(const RecallCounts&) const = default;
    };

    // `hostProcess` is the one process whose windows never move.
    WindowMover(WindowDirectory& directory, const Clock& clock, std::int32_t hostProcess,
                PlacementRectangle globalOrigin);

    // The outer size; invalidWindowGeometry when unreadable or not positive.
    PlacementSize windowSize(std::uint32_t window);
    PlacementRectangle windowFrame(std::uint32_t window);

    // Fits the window onto `display` at the cascade's place, raises it and
    // checks that its centre is there.
    FocusedWindowTransferResult moveWindow(std::uint32_t window, std::int32_t process,
                                           std::int64_t cascadeIndex,
                                           const PlacementRectangle& display);
    // The application's focused window, else the first whose size reads.
    FocusedWindowTransferResult moveFocusedWindow(std::int32_t process,
                                                  const PlacementRectangle& display);
    FocusedWindowTransferResult moveFrontmostWindow(const PlacementRectangle& display);
    // The window that best belongs to `source`: the frontmost application's
    // first, then those centred on it, then by the share of it they cover.
    FocusedWindowTransferResult moveBestWindow(const PlacementRectangle& source,
                                               const PlacementRectangle& target);
    // Every window that lies on one of `sources`, cascaded onto `target`.
    RecallCounts recallWindows(const std::vector<PlacementRectangle>& sources,
                               const PlacementRectangle& target);

    // Applications other than the host's, in the window manager's order.
    std::vector<std::int32_t> eligibleApplications();
    WindowLookup& lookup() { return lookup_; }

private:
    bool pastCap() const;
    std::uint64_t answerDeadline() const;
    // Waits for the directory's answers about the window until `done` holds
    // or the answer wait (or the operation's cap) ends.
    template <typename Done>
    void awaitAnswer(std::uint32_t window, Done done);
    // Waits until the window has had no change for kStillness, at most the
    // answer wait.
    void awaitStillness(std::uint32_t window);
    void requireTrust();

    WindowDirectory& directory_;
    WindowLookup lookup_;
    const Clock& clock_;
    std::int32_t hostProcess_;
    PlacementRectangle origin_;
    std::uint64_t capDeadline_;
};

}  // namespace quorvel
