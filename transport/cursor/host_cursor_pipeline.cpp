/*
 * Turns pointer motion into numbered cursor records in each display's own coordinates and hands
 * them to the senders. Motion events and refreshCurrentPointer() both end in publish(), which
 * picks the endpoints whose display holds the point and compares them with the previous targets to
 * find those that need hiding. hideCursor() and removeEndpoint() take their receiver out of that
 * remembered set, so publish() does not hide it a second time. Endpoints may be set before
 * start(), but publish() drops its input unless the pipeline is running.
 */
#include "transport/cursor/host_cursor_pipeline.hpp"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

constexpr std::uint32_t kHidden = static_cast<std::uint32_t>(CursorPointerType::hidden);

// The right and bottom edges are excluded so that neighbouring displays never both claim a point.
// With one display at x 0 and width 1920 and the next at x 1920, the point 1919.5 is in the first
// and 1920 only in the second.
bool contains(const CursorDisplayBounds& b, double x, double y) {
    return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

}  // namespace

std::shared_ptr<HostCursorPipeline> HostCursorPipeline::create(
    std::shared_ptr<PointerEventSource> source, CursorDisplayBoundsLookup bounds,
    std::function<double()> mediaTime) {
    return std::shared_ptr<HostCursorPipeline>(
        new HostCursorPipeline(std::move(source), std::move(bounds), std::move(mediaTime)));
}

HostCursorPipeline::HostCursorPipeline(std::shared_ptr<PointerEventSource> source,
                                       CursorDisplayBoundsLookup bounds,
                                       std::function<double()> mediaTime)
    : source_(std::move(source)), bounds_(std::move(bounds)), mediaTime_(std::move(mediaTime)) {}

// Runs even if start() was never called or stop() came first, so the source's stop() has to accept
// both.
HostCursorPipeline::~HostCursorPipeline() {
    source_->stop();
}

void HostCursorPipeline::start() {
    {
        std::lock_guard lock(stateLock_);
        if (running_) return;
        // Set before the source starts, because publish() would discard a motion that arrives
        // before start() returns. The source is started with the lock released, since its
        // callbacks take the same lock. A refusal puts the flag back, so start() can be tried
        // again.
        running_ = true;
    }
    const std::weak_ptr<HostCursorPipeline> weak = weak_from_this();
    const bool started = source_->start(
        [weak](const PointerMotion& motion) {
            if (auto self = weak.lock()) self->motion(motion);
        },
        [weak] {
            if (auto self = weak.lock()) self->sourceFailed();
        });
    if (!started) {
        std::lock_guard lock(stateLock_);
        running_ = false;
        throw HostCursorPipelineError(HostCursorPipelineErrorCase::eventTapPermissionRequired);
    }
}

void HostCursorPipeline::stop() {
    {
        std::lock_guard lock(stateLock_);
        if (!running_) return;
        running_ = false;
        lastTargetReceiverIDs_.clear();
    }
    // Must stay outside the lock: the source's thread may be waiting for stateLock_ in publish(),
    // and joining it with the lock held would never finish.
    source_->stop();  // joins the source's thread
}

bool HostCursorPipeline::isRunning() const {
    std::lock_guard lock(stateLock_);
    return running_;
}

// Clearing running_ makes publish() ignore later motion, and forgetting the targets means a later
// run begins with nobody to hide. The lock is released before onError is called here, unlike in
// makeRecord().
void HostCursorPipeline::sourceFailed() {
    {
        std::lock_guard lock(stateLock_);
        running_ = false;
        lastTargetReceiverIDs_.clear();
    }
    if (onError)
        onError(HostCursorPipelineError(HostCursorPipelineErrorCase::eventTapPermissionRequired));
}

void HostCursorPipeline::motion(const PointerMotion& motion) {
    if (motion.isInjected) return;  // a receiver moved it
    publish(motion.x, motion.y, mediaTime_());
}

std::optional<CursorPacket> HostCursorPipeline::makeRecord(float x, float y, std::uint32_t type,
                                                           double timestamp) {
    // The maximum value marks a spent counter and is never put in a record. The last record
    // carries the maximum minus 1, and the counter then stays where it is instead of wrapping to
    // 0, which would look older than everything sent before.
    if (nextSequence_ == std::numeric_limits<std::uint64_t>::max()) {
        if (onError)
            onError(HostCursorPipelineError(HostCursorPipelineErrorCase::sequenceExhausted));
        return std::nullopt;
    }
    return CursorPacket{nextSequence_++, x, y, type, timestamp};
}

void HostCursorPipeline::publish(double x, double y, double timestamp) {
    Outgoing outgoing;
    {
        std::lock_guard lock(stateLock_);
        if (!running_) return;
        // Pointers into endpoints_ are good here because the lock is held until the last one has
        // been used.
        std::vector<std::pair<const Endpoint*, CursorDisplayBounds>> targets;
        std::set<DeviceID> targetIDs;
        for (const auto& [id, endpoint] : endpoints_) {
            // Bounds are looked up on each call, so a moved display counts from the next motion
            // on. A display without bounds contains nothing, and its receiver is hidden if it was
            // a target before. The lookup runs with the lock held and must not call back into this
            // pipeline.
            const auto b = bounds_(endpoint.geometry.displayID);
            if (b && contains(*b, x, y)) {
                targets.push_back({&endpoint, *b});
                targetIDs.insert(id);
            }
        }
        // If the last targets were A and B and only B holds the pointer now, A gets one hidden
        // record. The remembered set is replaced below, so the next motion no longer finds A in
        // it.
        for (const DeviceID& leaver : lastTargetReceiverIDs_) {
            if (targetIDs.count(leaver)) continue;
            const auto endpoint = endpoints_.find(leaver);
            if (endpoint == endpoints_.end()) continue;
            if (auto record = makeRecord(0, 0, kHidden, mediaTime_())) {
                outgoing.push_back({endpoint->second.sender, *record});
            }
        }
        if (targets.empty()) {
            lastTargetReceiverIDs_.clear();
        } else {
            const auto type = static_cast<std::uint32_t>(currentPointerType_);
            for (const auto& [endpoint, b] : targets) {
                // Subtracting the display's origin gives local coordinates: a pointer at (2000,
                // 50) on a display at (1920, 0) is sent as (80, 50).
                if (auto record = makeRecord(static_cast<float>(x - b.x),
                                             static_cast<float>(y - b.y), type, timestamp)) {
                    outgoing.push_back({endpoint->sender, *record});
                }
            }
            lastTargetReceiverIDs_ = std::move(targetIDs);
        }
    }
    send(outgoing);
}

// Each entry holds its own shared_ptr, so a sender outlives the removal of its endpoint between
// the unlock and this call.
void HostCursorPipeline::send(const Outgoing& outgoing) {
    for (const auto& [sender, record] : outgoing) sender->send(record);
}

void HostCursorPipeline::setEndpoint(const DeviceID& receiverID, std::uint32_t displayID,
                                     double width, double height,
                                     std::shared_ptr<CursorPacketSending> sender) {
    // Bad input leaves an endpoint already set for this receiver as it was.
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0) || !sender)
        return;
    std::lock_guard lock(stateLock_);
    endpoints_[receiverID] = Endpoint{receiverID, std::move(sender), {displayID, width, height}};
}

std::shared_ptr<CursorPacketSending> HostCursorPipeline::removeEndpoint(
    const DeviceID& receiverID) {
    std::shared_ptr<CursorPacketSending> sender;
    std::optional<CursorPacket> hidden;
    {
        std::lock_guard lock(stateLock_);
        const auto found = endpoints_.find(receiverID);
        if (found == endpoints_.end()) return nullptr;
        // Copied before the erase, which invalidates `found`. The sender is returned even when the
        // counter is spent and no hidden record could be made, so the caller can still stop it.
        sender = found->second.sender;
        endpoints_.erase(found);
        lastTargetReceiverIDs_.erase(receiverID);
        hidden = makeRecord(0, 0, kHidden, mediaTime_());
    }
    if (hidden) sender->send(*hidden);
    return sender;
}

std::optional<CursorSourceGeometry> HostCursorPipeline::geometry(const DeviceID& receiverID) const {
    std::lock_guard lock(stateLock_);
    const auto found = endpoints_.find(receiverID);
    if (found == endpoints_.end()) return std::nullopt;
    return found->second.geometry;
}

// The endpoint stays registered, so the next motion inside its display shows the cursor again.
void HostCursorPipeline::hideCursor(const DeviceID& receiverID) {
    std::shared_ptr<CursorPacketSending> sender;
    std::optional<CursorPacket> hidden;
    {
        std::lock_guard lock(stateLock_);
        const auto found = endpoints_.find(receiverID);
        if (found == endpoints_.end()) return;
        lastTargetReceiverIDs_.erase(receiverID);
        sender = found->second.sender;
        hidden = makeRecord(0, 0, kHidden, mediaTime_());
    }
    if (hidden) sender->send(*hidden);
}

// Publishes without waiting for a motion, for example to send a new pointer type at once, since
// updatePointerType() sends nothing itself.
void HostCursorPipeline::refreshCurrentPointer() {
    const auto position = source_->currentPosition();
    if (!position) return;
    publish(position->x, position->y, mediaTime_());
}

void HostCursorPipeline::updatePointerType(CursorPointerType type) {
    // Storing hidden here would turn each later position record into a hidden one, so the last
    // visible type is kept.
    if (type == CursorPointerType::hidden) return;
    std::lock_guard lock(stateLock_);
    currentPointerType_ = type;
}

void HostCursorPipeline::setNextSequenceForTesting(std::uint64_t next) {
    std::lock_guard lock(stateLock_);
    nextSequence_ = next;
}

}  // namespace quorvel
