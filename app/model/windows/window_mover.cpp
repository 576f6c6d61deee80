/*
 * Moves desktop windows between displays by sending requests to the window directory and then
 * reading back where each window really ended up. The public moves differ in how they choose a
 * window: by application, by overlap with a source display, or all windows on several sources.
 * They all end in moveWindow, which does the resizing, moving and checking. Waits share one
 * deadline rule, so a slow window manager uses up the operation's time but cannot stretch it.
 * Failures travel as FocusedWindowTransferError, and the choosing loops catch it to skip windows
 * whose frame cannot be read.
 */
#include "app/model/windows/window_mover.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

using Case = FocusedWindowTransferErrorCase;

// The clock counts in unsigned nanoseconds, so deadlines become plain sums. A negative duration
// would wrap to a huge value.
constexpr std::uint64_t nanoseconds(std::chrono::milliseconds duration) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

// Keeps NaN, infinite and empty rectangles away from the placement and scoring arithmetic.
bool usable(const PlacementRectangle& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width > 0 && r.height > 0;
}

// The comparisons are strict, so rectangles that only share an edge do not intersect: one ending
// at x 100 misses one starting at x 100.
bool intersects(const PlacementRectangle& a, const PlacementRectangle& b) {
    return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

}  // namespace

// The cap starts running here, not at the first move, so time spent choosing a window counts
// against it. The directory and clock are held by reference and must outlive the mover.
WindowMover::WindowMover(WindowDirectory& directory, const Clock& clock, std::int32_t hostProcess,
                         PlacementRectangle globalOrigin)
    : directory_(directory),
      lookup_(directory),
      clock_(clock),
      hostProcess_(hostProcess),
      origin_(globalOrigin),
      capDeadline_(clock.uptimeNanoseconds() + nanoseconds(kOperationCap)) {
    // An operation looks up every application's windows; each lookup would
    // read every window of the desktop again.
    lookup_.keepWhatIsRead();
}

bool WindowMover::pastCap() const {
    return clock_.uptimeNanoseconds() >= capDeadline_;
}

// Near the end of the operation the wait shrinks: with 1400 ms used, 100 ms remain instead of 250.
// Past the cap the result is a moment already gone.
std::uint64_t WindowMover::answerDeadline() const {
    return std::min(clock_.uptimeNanoseconds() + nanoseconds(kAnswerWait), capDeadline_);
}

// The condition is tested before waiting, so an answer that is already there costs no time. The
// deadline is fixed once, so a stream of other changes cannot extend it. Running out of time is
// not reported; callers must read the state again.
template <typename Done>
void WindowMover::awaitAnswer(std::uint32_t window, Done done) {
    const std::uint64_t deadline = answerDeadline();
    while (!done() && directory_.awaitChange(window, deadline)) {
    }
}

// Each change restarts the quiet period, while the bound stays fixed from the start. Changes at 60
// and 130 ms end the wait at 230 ms; a window that keeps changing is given up on at 250 ms.
void WindowMover::awaitStillness(std::uint32_t window) {
    const std::uint64_t bound = answerDeadline();
    for (;;) {
        const std::uint64_t quiet =
            std::min(clock_.uptimeNanoseconds() + nanoseconds(kStillness), bound);
        // The second test ends the loop when a change arrives right at the bound, where another
        // round would have no time left to wait.
        if (!directory_.awaitChange(window, quiet) || clock_.uptimeNanoseconds() >= bound) return;
    }
}

void WindowMover::requireTrust() {
    if (!directory_.isReachable()) throw FocusedWindowTransferError(Case::permissionRequired);
}

// Erasing keeps the remaining order, which matters because moveBestWindow lets the earliest window
// win a tie.
std::vector<std::int32_t> WindowMover::eligibleApplications() {
    std::vector<std::int32_t> processes = lookup_.applications();
    std::erase(processes, hostProcess_);
    return processes;
}

PlacementSize WindowMover::windowSize(std::uint32_t window) {
    const PlacementRectangle frame = windowFrame(window);
    return PlacementSize{frame.width, frame.height};
}

// With a main display at root x 1920, a frame at root x 2000 reads as global x 80. An unreadable
// frame throws, which the choosing loops take as a reason to skip the window.
PlacementRectangle WindowMover::windowFrame(std::uint32_t window) {
    const auto frame = directory_.frameOf(window);
    if (!frame) throw FocusedWindowTransferError(Case::invalidWindowGeometry);
    const PlacementRectangle global{static_cast<double>(frame->outerX()) - origin_.x,
                                    static_cast<double>(frame->outerY()) - origin_.y,
                                    static_cast<double>(frame->outerWidth()),
                                    static_cast<double>(frame->outerHeight())};
    if (!usable(global)) throw FocusedWindowTransferError(Case::invalidWindowGeometry);
    return global;
}

// The order of steps matters. States are cleared before the size is read, since leaving them can
// change it, and the resize comes before the move, since the size obtained decides the place. A
// failure part way undoes nothing: the window stays as the earlier steps left it.
FocusedWindowTransferResult WindowMover::moveWindow(std::uint32_t window, std::int32_t process,
                                                    std::int64_t cascadeIndex,
                                                    const PlacementRectangle& display) {
    requireTrust();
    if (process == hostProcess_) throw FocusedWindowTransferError(Case::hostApplicationIsFrontmost);
    if (pastCap()) throw FocusedWindowTransferError(Case::moveVerificationFailed);
    // Whatever happens to the move, the desktop's geometry and stacking are
    // no longer what the lookup read.
    struct ForgetGeometry {
        // Declared after the checks above, so a call they turn away leaves the kept readings
        // alone.
        WindowLookup& lookup;
        ~ForgetGeometry() { lookup.forgetGeometry(); }
    } forget{lookup_};

    // Window managers keep maximized and fullscreen windows where they are.
    const WindowStates states = directory_.statesOf(window);
    // A removal that does not go through is no failure here: the move carries on, and the
    // read-back at the end decides.
    if (states.any() && !directory_.removeStates(window, states)) {
        awaitAnswer(window, [&] { return !directory_.statesOf(window).any(); });
    }

    const PlacementSize current = windowSize(window);
    const auto placed = FocusedWindowPlacement::placementFrame(
        current, display, FocusedWindowPlacement::transferMaximumInset, cascadeIndex,
        FocusedWindowPlacement::transferCascadeStep);
    if (!placed) throw FocusedWindowTransferError(Case::invalidWindowGeometry);
    // The server counts in whole pixels.
    const PlacementRectangle target{std::round(placed->x), std::round(placed->y),
                                    std::max(1.0, std::round(placed->width)),
                                    std::max(1.0, std::round(placed->height))};
    // Used when the window does not get the planned size, so the planned position no longer fits;
    // the cascade offset is dropped. An 800 wide window on a display centred at x 960 goes to 960
    // - 400 = 560.
    auto centredAt = [&](PlacementSize size) {
        return PlacementRectangle{std::round(display.midX() - size.width * 0.5),
                                  std::round(display.midY() - size.height * 0.5), size.width,
                                  size.height};
    };

    PlacementRectangle origin = target;
    // Both sizes are whole pixels, so comparing them exactly is sound, and a window that already
    // fits skips the resize and its wait.
    if (target.width != current.width || target.height != current.height) {
        const auto frame = directory_.frameOf(window);
        if (!frame) throw FocusedWindowTransferError(Case::invalidWindowGeometry);
        // The target is an outer size, but the resize request takes the client size. An 800 wide
        // target with 4 pixel sides asks for 792. The lower limit of 1 is applied before the cast,
        // because a negative double has no valid unsigned value.
        const double sidesX = static_cast<double>(frame->left + frame->right);
        const double sidesY = static_cast<double>(frame->top + frame->bottom);
        const auto clientWidth = static_cast<std::uint32_t>(std::max(1.0, target.width - sidesX));
        const auto clientHeight = static_cast<std::uint32_t>(std::max(1.0, target.height - sidesY));
        // A refused resize does not end the move: the window keeps its old size and is centred
        // instead. It throws only if that place would miss the display.
        if (const auto refused = directory_.resize(window, clientWidth, clientHeight)) {
            origin = centredAt(current);
            if (!intersects(origin, display))
                throw FocusedWindowTransferError::resizeFailed(*refused);
        } else {
            // Waits for any change of size, not for the requested one, since the window may settle
            // on another. A vanished window also ends the wait, and windowSize then throws.
            awaitAnswer(window, [&] {
                const auto now = directory_.frameOf(window);
                return !now || now->width != frame->width || now->height != frame->height;
            });
            // Size hints may have kept or bent the size: centre what it has.
            const PlacementSize resized = windowSize(window);
            if (resized.width != target.width || resized.height != target.height)
                origin = centredAt(resized);
        }
    }

    // Back to root coordinates, the reverse of windowFrame: global x 80 with the origin at 1920
    // becomes 2000.
    const auto rootX = static_cast<std::int32_t>(std::lround(origin.x + origin_.x));
    const auto rootY = static_cast<std::int32_t>(std::lround(origin.y + origin_.y));
    if (const auto refused = directory_.move(window, rootX, rootY))
        throw FocusedWindowTransferError::moveFailed(*refused);
    // The wait also ends when the window vanishes, so this flag tells a real arrival from that and
    // from a timeout.
    bool arrived = false;
    awaitAnswer(window, [&] {
        const auto now = directory_.frameOf(window);
        arrived = now && now->outerX() == rootX && now->outerY() == rootY;
        return !now || arrived;
    });
    directory_.activate(window);
    // A window that never reached the exact place has already used its answer wait, so it goes
    // straight to the read-back.
    if (arrived) awaitStillness(window);

    if (pastCap()) throw FocusedWindowTransferError(Case::moveVerificationFailed);
    const PlacementRectangle actual = windowFrame(window);
    // The exact position is not required: a window shifted by a few pixels still passes if its
    // score reaches the threshold. A missing score fails.
    const auto score = FocusedWindowPlacement::overlapScore(actual, display);
    if (!score || *score < kVerifiedScore)
        throw FocusedWindowTransferError(Case::moveVerificationFailed);

    const auto names = lookup_.applicationClass(process);
    FocusedWindowTransferResult result;
    result.applicationName =
        names && !names->className.empty() ? names->className : std::string("활성 앱");
    result.bundleIdentifier =
        names && !names->instance.empty() ? names->instance : std::string("unknown");
    result.frame = actual;
    return result;
}

FocusedWindowTransferResult WindowMover::moveFocusedWindow(std::int32_t process,
                                                           const PlacementRectangle& display) {
    requireTrust();
    if (process == hostProcess_) throw FocusedWindowTransferError(Case::hostApplicationIsFrontmost);
    const std::vector<std::uint32_t> windows = lookup_.candidateWindows(process);
    for (std::uint32_t window : windows) {
        try {
            // Called only for its exception, which marks a window whose frame cannot be read.
            windowSize(window);
        } catch (const FocusedWindowTransferError&) {
            continue;
        }
        // Outside the try block, so the first readable window is final: if its move fails, the
        // error reaches the caller and no other window is tried.
        return moveWindow(window, process, 0, display);
    }
    throw FocusedWindowTransferError(Case::focusedWindowUnavailable);
}

FocusedWindowTransferResult WindowMover::moveFrontmostWindow(const PlacementRectangle& display) {
    requireTrust();
    const auto frontmost = lookup_.frontmostApplication();
    if (!frontmost) throw FocusedWindowTransferError(Case::noFrontmostApplication);
    // If the host itself is frontmost, this call throws hostApplicationIsFrontmost.
    return moveFocusedWindow(*frontmost, display);
}

FocusedWindowTransferResult WindowMover::moveBestWindow(const PlacementRectangle& source,
                                                        const PlacementRectangle& target) {
    requireTrust();
    if (!usable(source) || !usable(target))
        throw FocusedWindowTransferError(Case::invalidWindowGeometry);
    const auto frontmost = lookup_.frontmostApplication();
    struct Candidate {
        std::int32_t process;
        std::uint32_t window;
        double total;
    };
    std::optional<Candidate> best;
    for (std::int32_t process : eligibleApplications()) {
        // An empty frontmost equals no process, so then nobody gets the bonus. Otherwise a
        // frontmost window scoring 0.3 totals 10.3 and beats another application's 2.5.
        const double bonus = process == frontmost ? kFrontmostBonus : 0.0;
        for (std::uint32_t window : lookup_.candidateWindows(process)) {
            std::optional<double> score;
            try {
                score = FocusedWindowPlacement::overlapScore(windowFrame(window), source);
            } catch (const FocusedWindowTransferError&) {
                continue;
            }
            // Dropped before the bonus is added, so being frontmost alone never makes a window a
            // candidate.
            if (!score) continue;
            // The earliest wins a tie.
            if (!best || bonus + *score > best->total)
                best = Candidate{process, window, bonus + *score};
        }
    }
    if (!best) throw FocusedWindowTransferError(Case::sourceWindowUnavailable);
    return moveWindow(best->window, best->process, 0, target);
}

// Unlike the single moves, a window that fails here is counted and the rest still get their turn.
WindowMover::RecallCounts WindowMover::recallWindows(const std::vector<PlacementRectangle>& sources,
                                                     const PlacementRectangle& target) {
    requireTrust();
    // The empty list needs its own test, because all_of holds for an empty range.
    if (sources.empty() || !std::all_of(sources.begin(), sources.end(), usable) || !usable(target))
        throw FocusedWindowTransferError(Case::invalidWindowGeometry);
    RecallCounts counts;
    std::int64_t cascade = 0;
    for (std::int32_t process : eligibleApplications()) {
        for (std::uint32_t window : lookup_.windowList(process)) {
            PlacementRectangle frame;
            try {
                frame = windowFrame(window);
            } catch (const FocusedWindowTransferError&) {
                continue;
            }
            // Sources are judged one by one and their scores are not added: 0.3 on each of two
            // displays does not reach 0.5.
            const bool onSource = std::any_of(sources.begin(), sources.end(), [&](const auto& s) {
                const auto score = FocusedWindowPlacement::overlapScore(frame, s);
                return score && *score >= kRecallScore;
            });
            if (!onSource) continue;
            // Past the cap a window is not reached: it stays, counted as
            // refused, so the user hears that some were left.
            if (pastCap()) {
                ++counts.refused;
            } else {
                try {
                    moveWindow(window, process, cascade, target);
                    ++counts.moved;
                } catch (const FocusedWindowTransferError&) {
                    ++counts.refused;
                }
            }
            // Refused windows use up a cascade place too: if the second of three is refused, the
            // others take places 0 and 2.
            ++cascade;
        }
    }
    // Throws only when no window lay on the sources. If three were found and all refused, the
    // caller gets moved 0 and refused 3.
    if (counts.moved == 0 && counts.refused == 0)
        throw FocusedWindowTransferError(Case::sourceWindowUnavailable);
    return counts;
}

}  // namespace quorvel
