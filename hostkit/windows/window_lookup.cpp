/*
 * Answers which windows belong to a process, and which processes have windows, by filtering what a
 * WindowDirectory reports. Most window queries pass through isPlainWindowOf, which accepts a
 * window only when both its owner and its kind are known and fit. windowList, hitTestWindows and
 * treeWindows are separate sources, and candidateWindows merges them by rank. When keep_ is set,
 * owner and kind come from facts_, and the stacking order and frames from stacking_ and frames_;
 * the active window, the client list and the tree are still read from the directory on every call.
 */
#include "hostkit/windows/window_lookup.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace quorvel {
namespace {

// A window already listed keeps its earlier place, so the order in which sources are appended is
// their ranking.
void appendOnce(std::vector<std::uint32_t>& list, std::uint32_t window) {
    if (std::find(list.begin(), list.end(), window) == list.end()) list.push_back(window);
}

// The left and top edges are inside, the right and bottom edges outside, so windows side by side
// never share a point: with outerX 100 and width 200, x = 100 is in and x = 300 is out.
bool contains(const WindowFrame& frame, double x, double y) {
    const double minX = static_cast<double>(frame.outerX());
    const double minY = static_cast<double>(frame.outerY());
    return x >= minX && x < minX + static_cast<double>(frame.outerWidth()) && y >= minY &&
           y < minY + static_cast<double>(frame.outerHeight());
}

}  // namespace

// Misses are remembered like answers: a window with no known process is not asked about again.
// forgetGeometry() leaves these entries alone.
WindowLookup::Facts WindowLookup::factsOf(std::uint32_t window) {
    if (const auto kept = facts_.find(window); kept != facts_.end()) return kept->second;
    Facts facts{directory_.processOf(window), std::nullopt};
    // Without an owner the window can match no process, so its kind is not requested and stays
    // empty.
    if (facts.process) facts.kind = directory_.kindOf(window);
    return facts_.emplace(window, facts).first->second;
}

std::vector<std::uint32_t> WindowLookup::windowsTopFirst() {
    if (!keep_) return directory_.windowsTopFirst();
    // An empty list counts as read too, since the optional then holds a value; only
    // forgetGeometry() causes another read.
    if (!stacking_) stacking_ = directory_.windowsTopFirst();
    return *stacking_;
}

std::optional<WindowFrame> WindowLookup::frameOf(std::uint32_t window) {
    if (!keep_) return directory_.frameOf(window);
    if (const auto kept = frames_.find(window); kept != frames_.end()) return kept->second;
    // A missing frame is stored as an empty optional, so the window stays frameless until
    // forgetGeometry().
    return frames_.emplace(window, directory_.frameOf(window)).first->second;
}

// An empty optional equals no value, so a missing owner or kind gives false. Without keep_, the
// kind is requested only once the owner matches.
bool WindowLookup::isPlainWindowOf(std::uint32_t window, std::int32_t processID) {
    if (!keep_)
        return directory_.processOf(window) == processID &&
               directory_.kindOf(window) == WindowDirectory::Kind::plain;
    const Facts facts = factsOf(window);
    return facts.process == processID && facts.kind == WindowDirectory::Kind::plain;
}

// A process is recorded only after passing every test, so an unsuitable window does not rule it
// out: if process 40 owns first a window of kind other and then a plain one, the second adds it.
// The duplicate test comes before the kind and liveness tests to spare those requests.
std::vector<std::int32_t> WindowLookup::applications() {
    std::vector<std::int32_t> processes;
    auto consider = [&](std::uint32_t window) {
        const auto process = keep_ ? factsOf(window).process : directory_.processOf(window);
        if (!process || *process < 1) return;
        if (std::find(processes.begin(), processes.end(), *process) != processes.end()) return;
        const auto kind = keep_ ? factsOf(window).kind : directory_.kindOf(window);
        if (kind != WindowDirectory::Kind::plain) return;
        if (!directory_.isProcessAlive(*process)) return;
        processes.push_back(*process);
    };
    if (directory_.hasWindowManager()) {
        for (std::uint32_t window : directory_.clientList()) consider(window);
        return processes;
    }
    // No window manager keeps a list: the clients are the root's mapped
    // children, oldest at the bottom.
    if (const auto root = directory_.rootWindow()) {
        for (std::uint32_t window : directory_.childrenOf(*root)) {
            if (directory_.isClientWindow(window)) consider(window);
        }
    }
    return processes;
}

// Neither the window's kind nor the process's liveness is tested here, so the answer may be a
// process that applications() leaves out.
std::optional<std::int32_t> WindowLookup::frontmostApplication() {
    const auto active = directory_.activeWindow();
    if (!active) return std::nullopt;
    const auto process = directory_.processOf(*active);
    if (!process || *process < 1) return std::nullopt;
    return process;
}

std::optional<WindowClass> WindowLookup::applicationClass(std::int32_t processID) {
    for (std::uint32_t window : candidateWindows(processID)) {
        if (auto windowClass = directory_.classOf(window)) return windowClass;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> WindowLookup::windowList(std::int32_t processID) {
    std::vector<std::uint32_t> windows;
    if (processID < 1) return windows;
    // No window manager keeps a list: the tree is all there is.
    if (!directory_.hasWindowManager()) return treeWindows(processID);
    for (std::uint32_t window : windowsTopFirst()) {
        if (isPlainWindowOf(window, processID)) appendOnce(windows, window);
    }
    return windows;
}

// The active window is accepted without having to appear in windowList; the front of that list is
// only the fallback.
std::optional<std::uint32_t> WindowLookup::focusedWindow(std::int32_t processID) {
    if (processID < 1) return std::nullopt;
    const auto active = directory_.activeWindow();
    if (active && isPlainWindowOf(*active, processID)) return active;
    std::vector<std::uint32_t> windows = windowList(processID);
    if (windows.empty()) return std::nullopt;
    return windows.front();
}

// What gets listed is the window found at the probe point, which may be another window of the same
// process lying above the one probed.
std::vector<std::uint32_t> WindowLookup::hitTestWindows(std::int32_t processID) {
    std::vector<std::uint32_t> found;
    if (processID < 1) return found;
    const std::vector<std::uint32_t> stacking = windowsTopFirst();
    // The frames are read once: the probes compare every window with all
    // those above it.
    std::vector<std::optional<WindowFrame>> frames;
    frames.reserve(stacking.size());
    // Missing frames are pushed as well, keeping frames and stacking aligned by index.
    for (std::uint32_t window : stacking) frames.push_back(frameOf(window));

    for (std::size_t entry = 0; entry < stacking.size(); ++entry) {
        const auto& frame = frames[entry];
        if (!frame || !isPlainWindowOf(stacking[entry], processID)) continue;
        // The size limit applies only to the window being probed; smaller ones still cover it in
        // the scan below.
        if (frame->outerWidth() < minimumProbedWidth || frame->outerHeight() < minimumProbedHeight)
            continue;
        const double minX = static_cast<double>(frame->outerX());
        const double minY = static_cast<double>(frame->outerY());
        const double width = static_cast<double>(frame->outerWidth());
        const double height = static_cast<double>(frame->outerHeight());
        // The inset is 8% of the side, held between 8 and 24: a width of 96 gives 7.68, raised to
        // 8; 200 gives 16; 1000 gives 80, cut to 24.
        const double insetX = std::max(8.0, std::min(24.0, width * 0.08));
        const double insetY = std::max(8.0, std::min(24.0, height * 0.08));
        const std::array<std::array<double, 2>, 4> probes = {{
            {minX + width / 2, minY + insetY},  // the middle of the title bar
            {minX + width / 2, minY + height / 2},
            {minX + insetX, minY + insetY},
            {minX + width - insetX, minY + insetY},
        }};
        for (const auto& [x, y] : probes) {
            std::optional<std::uint32_t> hit;
            // The scan starts at the top of the stack and ends at the probed window at the latest,
            // since its own frame contains the point.
            for (std::size_t above = 0; above < stacking.size(); ++above) {
                if (frames[above] && contains(*frames[above], x, y)) {
                    hit = stacking[above];
                    break;
                }
            }
            // A hit on another application's window never counts.
            if (hit && isPlainWindowOf(*hit, processID)) {
                appendOnce(found, *hit);
                // One successful probe settles this window; the remaining points are tried only
                // after a miss.
                break;
            }
        }
    }
    return found;
}

std::vector<std::uint32_t> WindowLookup::treeWindows(std::int32_t processID) {
    std::vector<std::uint32_t> found;
    if (processID < 1) return found;
    const auto root = directory_.rootWindow();
    if (!root) return found;
    std::vector<std::uint32_t> frontier{*root};
    std::set<std::uint32_t> visited;
    // Each pass handles one level: depth 1 reads the root's children, and the level's finds are
    // judged only after the whole frontier is done.
    for (int depth = 1; !frontier.empty() && visited.size() < maximumTreeWindows; ++depth) {
        std::vector<std::uint32_t> next;
        for (std::uint32_t window : frontier) {
            if (!visited.insert(window).second) continue;
            // next was bounded while visited was still smaller, so a frontier can hold more
            // windows than the limit has room for.
            if (visited.size() > maximumTreeWindows) break;
            for (std::uint32_t child : directory_.childrenOf(window)) {
                if (directory_.isClientWindow(child)) {
                    // A client's own window is taken or passed by, never
                    // entered: what lies inside is the client's.
                    if (isPlainWindowOf(child, processID)) appendOnce(found, child);
                    continue;
                }
                // This skips the child rather than ending the loop, so client windows among the
                // later siblings are still examined when the budget is used up.
                if (visited.size() + next.size() >= maximumTreeWindows) continue;
                if (!visited.contains(child)) next.push_back(child);
            }
        }
        if (!found.empty() || depth >= maximumTreeDepth) return found;
        frontier = std::move(next);
    }
    return found;
}

// The focused window normally turns up again in windowList, where appendOnce drops it, leaving it
// in front.
std::vector<std::uint32_t> WindowLookup::candidateWindows(std::int32_t processID) {
    std::vector<std::uint32_t> windows;
    if (processID < 1) return windows;
    if (const auto focused = focusedWindow(processID)) windows.push_back(*focused);
    for (std::uint32_t window : windowList(processID)) appendOnce(windows, window);
    for (std::uint32_t window : hitTestWindows(processID)) appendOnce(windows, window);
    if (windows.empty()) {
        for (std::uint32_t window : treeWindows(processID)) appendOnce(windows, window);
    }
    return windows;
}

// Index 0 is the first entry of windowList. The list is built anew on each call, so an index may
// name a different window after the stacking changes.
std::optional<std::uint32_t> WindowLookup::window(std::int32_t processID, int index) {
    if (index < 0) return std::nullopt;
    std::vector<std::uint32_t> windows = windowList(processID);
    if (static_cast<std::size_t>(index) >= windows.size()) return std::nullopt;
    return windows[static_cast<std::size_t>(index)];
}

int WindowLookup::windowCount(std::int32_t processID) {
    return static_cast<int>(windowList(processID).size());
}

}  // namespace quorvel
