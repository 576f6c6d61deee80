/*
 * Reads and edits the published host state for the stream parts, and looks up receiver records at
 * the delegate. Row edits follow one path: removeRows and updateConnectedDisplayStatus copy the
 * published list, change the copy and hand it to publishRows. That drops a list equal to the
 * present one; otherwise it publishes first and then tells the delegate what the rows were before.
 */
#include "app/model/video/video_stream_context.hpp"

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The pointer leads into the delegate's own map, so use it at once and do not keep it across a
// change to the pending receivers.
const PendingReceiver* VideoStreamContext::record(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto& pending = delegate_.pending();
    auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

void VideoStreamContext::setStatusMessage(std::string text) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

std::optional<ConnectedDisplaySummary> VideoStreamContext::row(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    for (const auto& display : publisher_.state().connectedDisplays) {
        if (display.id == receiver) return display;
    }
    return std::nullopt;
}

const std::vector<ConnectedDisplaySummary>& VideoStreamContext::rows() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return publisher_.state().connectedDisplays;
}

void VideoStreamContext::publishRows(std::vector<ConnectedDisplaySummary> rows) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Copied, because publishing overwrites the list that the delegate needs for comparison.
    std::vector<ConnectedDisplaySummary> previous = publisher_.state().connectedDisplays;
    if (previous == rows) return;
    publisher_.publish([&](HostPublishedState& s) { s.connectedDisplays = std::move(rows); });
    delegate_.displaysChanged(previous);
}

void VideoStreamContext::removeRows(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<ConnectedDisplaySummary> rows = publisher_.state().connectedDisplays;
    std::erase_if(rows, [&](const auto& display) { return display.id == receiver; });
    publishRows(std::move(rows));
}

void VideoStreamContext::updateConnectedDisplayStatus(const DeviceID& receiver,
                                                      const std::string& text) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<ConnectedDisplaySummary> rows = publisher_.state().connectedDisplays;
    bool changed = false;
    for (auto& display : rows) {
        if (display.id == receiver && display.status != text) {
            display.status = text;
            changed = true;
        }
    }
    if (changed) publishRows(std::move(rows));
}

// Has no queue assertion, unlike the methods above: it touches no published state itself and just
// posts.
void VideoStreamContext::hop(std::function<void()> step) {
    services_.mainActor.post([owner = owner_, step = std::move(step)] {
        if (auto alive = owner.lock()) step();
    });
}

}  // namespace quorvel
