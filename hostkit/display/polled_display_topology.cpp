#include "hostkit/display/polled_display_topology.hpp"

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
    ids_[name] = nextID_;
    return nextID_++;
}

}  // namespace quorvel
