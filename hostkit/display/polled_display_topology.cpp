/*
 * Runs a chain of delayed tasks on the main actor: each look calls read(), compares the result
 * with reported_, and only then is the next look posted. readingOf turns named rectangles into a
 * reading and takes its numbers from monitorID. None of the members is locked, so everything
 * relies on staying on that one actor.
 */
#include "hostkit/display/polled_display_topology.hpp"

#include <algorithm>
#include <utility>

namespace quorvel {

PolledDisplayTopology::PolledDisplayTopology(MainActor& mainActor) : mainActor_(mainActor) {}

PolledDisplayTopology::~PolledDisplayTopology() {
    next_.cancel();
}

void PolledDisplayTopology::setChangeHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
}

void PolledDisplayTopology::startLooking() {
    look();
    scheduleLook();
}

void PolledDisplayTopology::scheduleLook() {
    // A shared pointer here would keep the topology alive, as each task posts the next; with a
    // weak one the chain ends at the first task that finds it gone.
    std::weak_ptr<PolledDisplayTopology> weak = weak_from_this();
    next_ = mainActor_.postDelayed(kLookInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->look();
        self->scheduleLook();
    });
}

void PolledDisplayTopology::look() {
    DisplayTopologyReading reading = read();
    const bool first = !reported_;
    if (!first && *reported_ == reading) return;
    reported_ = std::move(reading);
    if (!first && handler_) handler_();
}

std::uint32_t PolledDisplayTopology::monitorID(const std::string& name) {
    auto found = ids_.find(name);
    if (found != ids_.end()) return found->second;
    // Names are never erased, so a monitor that is unplugged and comes back gets its old number.
    ids_[name] = nextID_;
    return nextID_++;
}

DisplayTopologyReading PolledDisplayTopology::readingOf(const std::vector<PolledMonitorRect>& own,
                                                        const std::string& mainName,
                                                        std::uint32_t mainDisplayID) {
    DisplayTopologyReading reading;
    if (own.empty()) return reading;
    auto main = std::find_if(own.begin(), own.end(),
                             [&](const PolledMonitorRect& rect) { return rect.name == mainName; });
    if (main == own.end()) {
        main = std::min_element(own.begin(), own.end(),
                                [](const PolledMonitorRect& a, const PolledMonitorRect& b) {
                                    if (a.primary != b.primary) return a.primary;
                                    // Rows count before columns: a monitor at (1920, 0) beats one
                                    // at (0, 200).
                                    return std::pair(a.y, a.x) < std::pair(b.y, b.x);
                                });
    }
    reading.mainDisplayID = mainDisplayID;
    reading.mainDisplayName = main->name;
    reading.mainWidth = main->width;
    reading.mainHeight = main->height;
    for (const PolledMonitorRect& rect : own) {
        if (rect.name == main->name) continue;
        reading.others.push_back({monitorID(rect.name), rect.x - main->x, rect.y - main->y,
                                  rect.width, rect.height, false});
    }
    // Sorting by number, not by the caller's order, also settles which of several equal rectangles
    // comes first below.
    std::sort(reading.others.begin(), reading.others.end(),
              [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
    for (std::size_t i = 0; i < reading.others.size(); ++i) {
        auto& monitor = reading.others[i];
        auto same = [&](const DisplayTopologyMonitor& other) {
            return other.x == monitor.x && other.y == monitor.y && other.width == monitor.width &&
                   other.height == monitor.height;
        };
        // Of two extra monitors at (1920, 0) with equal sizes, the first stays unmarked and the
        // second, finding it earlier in the list, mirrors.
        monitor.mirrors =
            (monitor.x == 0 && monitor.y == 0 && monitor.width == reading.mainWidth &&
             monitor.height == reading.mainHeight) ||
            std::any_of(reading.others.begin(),
                        reading.others.begin() + static_cast<std::ptrdiff_t>(i), same);
    }
    return reading;
}

}  // namespace quorvel
