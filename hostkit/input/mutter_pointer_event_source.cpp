/*
 * Follows the pointer through the cursor metadata of Mutter's streams and hands each new place to
 * the registered observers. start() and addObserver() both end in add(), which attaches listeners
 * for the first observer and starts the poller thread; the poller then keeps the watched streams
 * in step with the lister. Updates arrive in cursorMoved(), which scales them to global points,
 * asks the marks whether they were injected and delivers them. Locks are taken in the order
 * deliverMutex_ or followMutex_ first, then mutex_, and mutex_ is released before consumers or
 * observers are called. Once the lister returns nothing, gone_ is set for good and later
 * registrations are refused.
 */
#include "hostkit/input/mutter_pointer_event_source.hpp"

#include <cmath>

#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/input/injected_pointer_motion_marks.hpp"
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"

namespace quorvel {

MutterPointerEventSource::StreamLister MutterPointerEventSource::bridgeStreams(
    MutterVirtualDisplayBridge& bridge) {
    // Nothing means Mutter is gone and ends the source; an empty list only means there is no
    // stream to follow at present. A display whose stream has no consumer yet is left out, and a
    // later poll picks it up.
    return [&bridge]() -> std::optional<std::vector<Stream>> {
        if (!bridge.inputAvailable()) return std::nullopt;
        // While the pointer is on the main display only its monitor's stream
        // shows it.
        bridge.ensureMainStream();
        std::vector<Stream> streams;
        for (const auto& area : bridge.inputAreas()) {
            const auto stream = std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(
                bridge.stream(area.displayID));
            if (!stream || !stream->consumer()) continue;
            streams.push_back(
                {area.displayID, area.x, area.y, area.width, area.height, stream->consumer()});
        }
        return streams;
    };
}

MutterPointerEventSource::MutterPointerEventSource(Options options)
    : options_(std::move(options)) {}

// The poller is joined before detaching, because a refresh still running could attach listeners
// again. Detaching is needed since every listener captures this.
MutterPointerEventSource::~MutterPointerEventSource() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (poller_.joinable()) poller_.join();
    detachAll();
}

bool MutterPointerEventSource::start(std::function<void(const PointerMotion&)> onMotion,
                                     std::function<void()> onFailure) {
    {
        // A start while already started returns true but keeps the earlier callbacks and drops the
        // new ones.
        std::lock_guard lock(mutex_);
        if (pointerToken_) return true;
    }
    const auto token = add({std::move(onMotion), std::move(onFailure)});
    if (!token) return false;
    std::lock_guard lock(mutex_);
    pointerToken_ = token;
    return true;
}

void MutterPointerEventSource::stop() {
    std::optional<ObserverToken> token;
    {
        // The token is only copied here; removeObserver() clears it. It must be called without
        // mutex_, which it locks itself and which is not recursive.
        std::lock_guard lock(mutex_);
        token = pointerToken_;
    }
    if (token) removeObserver(*token);
}

std::optional<PointerMotion> MutterPointerEventSource::currentPosition() {
    std::lock_guard lock(mutex_);
    if (!latest_) return std::nullopt;
    return PointerMotion{latest_->x, latest_->y, false};
}

std::optional<InputActivitySource::ObserverToken> MutterPointerEventSource::addObserver(
    std::function<void(const InputActivity&)> onActivity, std::function<void()> onEnded) {
    if (!onActivity) return std::nullopt;
    return add({[onActivity = std::move(onActivity)](const PointerMotion& motion) {
                    InputActivity activity;
                    activity.kind = InputActivityKind::motion;
                    activity.isInjected = motion.isInjected;
                    // lround rounds halves away from zero: 2240.5 becomes 2241 and -0.5 becomes
                    // -1.
                    activity.rootX = static_cast<std::int32_t>(std::lround(motion.x));
                    activity.rootY = static_cast<std::int32_t>(std::lround(motion.y));
                    onActivity(activity);
                },
                std::move(onEnded)});
}

void MutterPointerEventSource::removeObserver(ObserverToken token) {
    // Waits for a delivery on another thread; from within one, the observer
    // is skipped from the next on.
    std::lock_guard deliver(deliverMutex_);
    {
        std::lock_guard lock(mutex_);
        observers_.erase(token);
        if (pointerToken_ == token) pointerToken_.reset();
    }
    // The poller lets go of the streams once nobody listens.
    wake_.notify_all();
}

std::optional<InputActivitySource::ObserverToken> MutterPointerEventSource::add(Observer observer) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (gone_ || stopping_) return std::nullopt;
        first = observers_.empty();
    }
    // Asking the lister here lets the first registration fail at once when Mutter is not there,
    // instead of succeeding and ending at the first poll.
    if (first) {
        // Nobody listens yet, so no delivery runs: the streams can be
        // followed from here at once.
        const auto streams = options_.streams ? options_.streams() : std::nullopt;
        if (!streams) return std::nullopt;
        follow(*streams);
    }
    ObserverToken token = 0;
    {
        // The state is checked again because mutex_ was free while the streams were followed, and
        // the source may have ended or begun stopping meanwhile.
        std::lock_guard lock(mutex_);
        if (gone_ || stopping_) return std::nullopt;
        token = nextToken_++;
        observers_.emplace(token, std::move(observer));
        if (!poller_.joinable()) poller_ = std::thread([this] { poll(); });
    }
    wake_.notify_all();
    return token;
}

bool MutterPointerEventSource::refreshStreams() {
    {
        std::lock_guard lock(mutex_);
        if (gone_) return false;
    }
    const auto streams = options_.streams ? options_.streams() : std::nullopt;
    if (!streams) {
        ended();
        return false;
    }
    follow(*streams);
    return true;
}

// Works out the difference under mutex_, then touches the consumers after releasing it. A display
// that keeps its ID but gets a new consumer lands in both lists: the old consumer loses its
// listener, the new one gains it. An unchanged stream keeps its listener, yet its area is still
// replaced in watched_, so a moved display is scaled correctly from the next update.
void MutterPointerEventSource::follow(const std::vector<Stream>& streams) {
    std::lock_guard following(followMutex_);
    std::vector<std::shared_ptr<PipeWireStreamConsumer>> dropped;
    std::vector<Stream> added;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        std::map<std::uint32_t, Stream> next;
        for (const Stream& stream : streams) {
            if (!stream.consumer) continue;
            next[stream.displayID] = stream;
            const auto before = watched_.find(stream.displayID);
            if (before == watched_.end() || before->second.consumer != stream.consumer)
                added.push_back(stream);
        }
        for (const auto& [id, stream] : watched_) {
            const auto after = next.find(id);
            if (after == next.end() || after->second.consumer != stream.consumer)
                dropped.push_back(stream.consumer);
        }
        watched_ = std::move(next);
    }
    for (const auto& consumer : dropped) consumer->setCursorListener(nullptr);
    for (const Stream& stream : added) {
        const PipeWireStreamConsumer* consumer = stream.consumer.get();
        stream.consumer->setCursorListener(
            [this, id = stream.displayID, consumer](const PipeWireCursorUpdate& update) {
                cursorMoved(id, consumer, update);
            });
    }
}

void MutterPointerEventSource::detachAll() {
    std::lock_guard following(followMutex_);
    std::map<std::uint32_t, Stream> watched;
    {
        std::lock_guard lock(mutex_);
        watched.swap(watched_);
    }
    for (const auto& [id, stream] : watched) stream.consumer->setCursorListener(nullptr);
}

// Setting gone_ under the lock makes this run once and stops any later follow() from attaching.
// One that had already passed its check holds followMutex_, so detachAll() waits for it and then
// removes what it attached. The callbacks are moved out and called last, with no lock held.
void MutterPointerEventSource::ended() {
    std::vector<std::function<void()>> told;
    {
        std::lock_guard deliver(deliverMutex_);
        std::lock_guard lock(mutex_);
        if (gone_) return;
        gone_ = true;
        for (auto& [token, observer] : observers_)
            if (observer.onEnded) told.push_back(std::move(observer.onEnded));
        observers_.clear();
        pointerToken_.reset();
    }
    detachAll();
    for (const auto& tell : told) tell();
}

void MutterPointerEventSource::cursorMoved(std::uint32_t displayID,
                                           const PipeWireStreamConsumer* consumer,
                                           const PipeWireCursorUpdate& update) {
    std::lock_guard deliver(deliverMutex_);
    double x = 0, y = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = watched_.find(displayID);
        // The consumer is compared as well as the ID, so a late update from a replaced stream is
        // not scaled with the new stream's area.
        if (found == watched_.end() || found->second.consumer.get() != consumer) return;
        const Stream& stream = found->second;
        const PipeWireStreamRequest& size = consumer->request();
        // Mutter names the monitor's own pixels; anything else is no place
        // on this display.
        if (update.x < 0 || update.y < 0 || update.x >= size.width || update.y >= size.height) {
            ++offStream_;
            return;
        }
        // Hidden: the pointer is on another monitor, or hidden over it.
        if (!update.visible || !(stream.width > 0) || !(stream.height > 0)) return;
        // Scales stream pixels to points: with a display at x 1920, 1280 points wide and recorded
        // 2560 pixels wide, pixel 640 gives 1920 + 640 * 1280 / 2560 = 2240. The bounds check
        // above already rules out a zero divisor.
        x = stream.x + update.x * stream.width / size.width;
        y = stream.y + update.y * stream.height / size.height;
        // Mutter repeats the position with each picture and with a new
        // pointer picture: only a new place is motion.
        if (latest_ && latest_->x == x && latest_->y == y) return;
    }
    // Reached only for a new place, so a repeated position never asks the marks.
    const bool injected = options_.marks && options_.marks->consume(x, y);
    const PointerMotion motion{x, y, injected};
    // Copied so that observers run without mutex_ and may add or remove observers from inside the
    // call without disturbing this loop.
    std::vector<std::function<void(const PointerMotion&)>> targets;
    {
        std::lock_guard lock(mutex_);
        latest_ = motion;
        for (const auto& [token, observer] : observers_) targets.push_back(observer.onMotion);
    }
    for (const auto& target : targets)
        if (target) target(motion);
}

void MutterPointerEventSource::poll() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (observers_.empty()) {
            lock.unlock();
            detachAll();
            lock.lock();
            // Waking goes straight on to a refresh without waiting for the interval. That restores
            // listeners if the detachAll() above ran just after add() had attached them. After the
            // source has ended no observer can be added, so the thread sleeps here until
            // destruction.
            wake_.wait(lock, [&] { return stopping_ || !observers_.empty(); });
            if (stopping_) break;
        } else {
            // Running out of time is the normal case and leads to the refresh; an early wake means
            // stopping or that the last observer left, and the loop decides again.
            wake_.wait_for(lock, options_.pollInterval,
                           [&] { return stopping_ || observers_.empty(); });
            if (stopping_ || observers_.empty()) continue;
        }
        lock.unlock();
        refreshStreams();
        lock.lock();
    }
}

std::uint64_t MutterPointerEventSource::offStreamCount() const {
    std::lock_guard lock(mutex_);
    return offStream_;
}

std::vector<std::uint32_t> MutterPointerEventSource::listenedDisplays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, stream] : watched_) ids.push_back(id);
    return ids;
}

}  // namespace quorvel
