/*
 * Gives the layout code access to the display rows and status line held by the publisher. Nothing
 * is cached: lookups read the publisher's current state, and changes run as callbacks inside
 * publish.
 */
#include "app/model/layout/display_rows.hpp"

#include "app/model/host_state_publisher.hpp"

namespace quorvel {

const std::vector<ConnectedDisplaySummary>& DisplayRows::all() const {
    return publisher_.state().connectedDisplays;
}

const ConnectedDisplaySummary* DisplayRows::find(const DeviceID& receiver) const {
    for (const auto& row : all()) {
        // Points into the published rows, so don't keep it across an edit that may replace or
        // resize them.
        if (row.id == receiver) return &row;
    }
    return nullptr;
}

std::string DisplayRows::name(const DeviceID& receiver) const {
    const ConnectedDisplaySummary* row = find(receiver);
    return row ? row->name : receiver.description();
}

void DisplayRows::edit(const DeviceID& receiver,
                       const std::function<void(ConnectedDisplaySummary&)>& change) {
    // Publishes even if no row matches; the callback then simply never runs.
    publisher_.publish([&](HostPublishedState& state) {
        for (auto& row : state.connectedDisplays) {
            if (row.id == receiver) change(row);
        }
    });
}

void DisplayRows::editAll(
    const std::function<void(std::vector<ConnectedDisplaySummary>&)>& change) {
    publisher_.publish([&](HostPublishedState& state) { change(state.connectedDisplays); });
}

void DisplayRows::setStatus(const DeviceID& receiver, const std::string& text) {
    const ConnectedDisplaySummary* row = find(receiver);
    // Returning early on equal text avoids a publish that would change nothing.
    if (row == nullptr || row->status == text) return;
    edit(receiver, [&](ConnectedDisplaySummary& r) { r.status = text; });
}

void DisplayRows::setStatusMessage(std::string text) {
    publisher_.publish([&](HostPublishedState& state) { state.statusMessage = std::move(text); });
}

}  // namespace quorvel
