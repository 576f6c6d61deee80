/*
 * Keeps one record per admitted receiver, keyed by device ID, and publishes the summary rows
 * derived from them. Admitting stores a record without publishing, so the caller publishes
 * afterwards; editing, stopping or dropping a record publishes by itself. Connected displays live
 * in the published state and not in the map, so some answers combine the two. A session that is
 * saying goodbye moves to a separate set, which holds it until its connection closes or a delay
 * runs out.
 */
#include "app/model/connection/receiver_records.hpp"

#include <algorithm>
#include <utility>

#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

ReceiverRecords::ReceiverRecords(MainActor& mainActor, HostStatePublisher& publisher,
                                 ConnectionController::Delegate& delegate)
    : mainActor_(mainActor), publisher_(publisher), delegate_(delegate) {}

ReceiverRecords::~ReceiverRecords() = default;

const HostPublishedState& ReceiverRecords::state() const {
    return publisher_.state();
}

// The pointer leads into the map: admitting other receivers leaves it valid, but dropping this
// record makes it dangle.
const PendingReceiver* ReceiverRecords::find(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto found = pending_.find(receiver);
    return found == pending_.end() ? nullptr : &found->second;
}

std::vector<DeviceSessionRoles> ReceiverRecords::roles() const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    std::vector<DeviceSessionRoles> roles;
    for (const auto& [id, record] : pending_) {
        // The requested roles are taken, not the active ones, so a session still being configured
        // already counts.
        roles.push_back(record.connectionState.request().roles);
    }
    return roles;
}

std::optional<DeviceID> ReceiverRecords::receiverOf(
    const std::shared_ptr<HostPairingSession>& session) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    for (const auto& [id, record] : pending_) {
        if (record.pairing == session) return id;
    }
    return std::nullopt;
}

bool ReceiverRecords::wasOpenedAt(const ControlEndpoint& opened) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const auto& entry) { return entry.second.openedEndpoint == opened; });
}

// A receiver may have a record, a shown display or both. Records A and B with displays B and C
// give A, B and C, with B once.
std::set<DeviceID> ReceiverRecords::busyReceivers() const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    std::set<DeviceID> busy;
    for (const auto& [id, record] : pending_) busy.insert(id);
    for (const auto& display : state().connectedDisplays) busy.insert(display.id);
    return busy;
}

bool ReceiverRecords::isShown(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    return std::any_of(state().connectedDisplays.begin(), state().connectedDisplays.end(),
                       [&](const auto& display) { return display.id == receiver; });
}

void ReceiverRecords::admit(PendingReceiver record) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Copied first, because the record it is read from is moved on the next line. A record already
    // under this ID is replaced.
    const DeviceID id = record.peer.id;
    pending_.insert_or_assign(id, std::move(record));
}

// Neither publishes nor tells the delegate, so the published rows stay until the next
// publishSummaries.
std::map<DeviceID, PendingReceiver> ReceiverRecords::takeAll() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto receivers = std::move(pending_);
    // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
    pending_.clear();
    return receivers;
}

void ReceiverRecords::dropRecord(const DeviceID& receiver) {
    pending_.erase(receiver);
    publishSummaries();
}

// Returns the session without ending it, or null without a record, and leaves the goodbye to the
// caller. The delegate call and the display removal run even without a record, since a display can
// be shown without one.
std::shared_ptr<HostPairingSession> ReceiverRecords::remove(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    std::shared_ptr<HostPairingSession> session;
    if (auto found = pending_.find(receiver); found != pending_.end()) {
        // Taken before the drop, because the record may hold the last reference to the session.
        session = found->second.pairing;
        dropRecord(receiver);
    }
    delegate_.receiverRemoved(receiver);
    // Asked after the delegate call, so a display the delegate has already taken out is not
    // published again.
    if (isShown(receiver)) {
        std::vector<ConnectedDisplaySummary> displays = state().connectedDisplays;
        std::erase_if(displays, [&](const auto& display) { return display.id == receiver; });
        publisher_.publish(
            [&](HostPublishedState& s) { s.connectedDisplays = std::move(displays); });
    }
    return session;
}

void ReceiverRecords::markStopping(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto found = pending_.find(receiver);
    if (found == pending_.end()) return;
    auto& session = found->second.connectionState;
    // A session already stopped is not moved back to stopping.
    if (session.phase() != DeviceSessionConnectionPhase::stopped) session.beginStopping();
    // Republishing recomputes the QR availability too.
    publishSummaries();
}

std::set<DeviceID> ReceiverRecords::readyAudioOnly(const std::set<DeviceID>& among) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    std::set<DeviceID> ready;
    for (const auto& receiver : among) {
        const auto found = pending_.find(receiver);
        if (found == pending_.end()) continue;
        const auto& session = found->second.connectionState;
        // The active roles must be audio exactly, so a session with display and audio is left out
        // even when both are ready. One with audio active but not yet ready fails the second test.
        if (session.activeRoles() == DeviceSessionRoles::audio &&
            session.readyRoles() == session.activeRoles() &&
            session.phase() == DeviceSessionConnectionPhase::ready) {
            ready.insert(receiver);
        }
    }
    return ready;
}

void ReceiverRecords::sayGoodbye(const std::shared_ptr<HostPairingSession>& session,
                                 const std::string& reason) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Its record is gone, but the session stays until its connection has
    // closed: letting it go now would close the socket under a goodbye still
    // waiting behind a write in flight, and the receiver would only see the
    // connection end.
    farewells_.insert(session);
    // The set already holds the session here, so the caller may let go of its own pointer right
    // away.
    session->disconnect(reason);
    // Bounds the hold in case connectionClosed is not called. The raw pointer is only compared,
    // never followed, and the erase does nothing if the session has already left.
    mainActor_.postDelayed(
        ConnectionController::kFarewellHold, [weak = weak_from_this(), held = session.get()] {
            if (auto self = weak.lock()) {
                std::erase_if(self->farewells_, [&](const auto& s) { return s.get() == held; });
            }
        });
}

void ReceiverRecords::connectionClosed(const std::shared_ptr<HostPairingSession>& session) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Erasing a session that is not in the set does nothing, so this may be called for one that
    // never said goodbye.
    farewells_.erase(session);
}

void ReceiverRecords::cancelAll() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // The records stay in the map. ReceiverPairing posts the termination callback to the main
    // actor, so it cannot change the map during this loop.
    for (auto& [id, record] : pending_) record.pairing->cancel();
}

// Rebuilds the whole list from the records, in ID order, so a row cannot outlast its record.
void ReceiverRecords::publishSummaries() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    std::vector<ConnectedDeviceSessionSummary> rows;
    for (const auto& [id, record] : pending_) {
        const auto& session = record.connectionState;
        rows.push_back(ConnectedDeviceSessionSummary{id, record.peer.name, session.request().roles,
                                                     session.activeRoles(), session.readyRoles(),
                                                     session.phase()});
    }
    publisher_.publish([&](HostPublishedState& s) { s.connectedDeviceSessions = std::move(rows); });
    // The receivers held are an input of the QR availability.
    if (qr_) qr_->updateAvailability();
}

// Returns false without calling the edit when there is no record. The edit works on the stored
// record itself and must not drop it; the rows are published afterwards even if nothing changed.
bool ReceiverRecords::update(const DeviceID& receiver,
                             const std::function<void(PendingReceiver&)>& edit) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto found = pending_.find(receiver);
    if (found == pending_.end()) return false;
    edit(found->second);
    publishSummaries();
    return true;
}

// Without a record or a session the message is dropped silently, so callers need not check first.
void ReceiverRecords::send(const DeviceID& receiver, ControlMessage message) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto found = pending_.find(receiver);
    if (found != pending_.end() && found->second.pairing) {
        found->second.pairing->sendSecureMessage(std::move(message));
    }
}

std::optional<ControlEndpoint> ReceiverRecords::remoteEndpoint(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto found = pending_.find(receiver);
    if (found == pending_.end() || !found->second.pairing) return std::nullopt;
    // Asks the session itself, not the endpoint stored when the connection was opened.
    return found->second.pairing->remoteEndpoint();
}

}  // namespace quorvel
