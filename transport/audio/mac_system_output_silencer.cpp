/*
 * Mutes the output sink through the sound server and counts the silence as active only once a
 * server snapshot shows the mute. A request hops onto the listener queue, where `begin` records a
 * pending attempt and asks for the mute; the write's answer, later server changes and a timer all
 * end in `settle`, which answers the caller once. From then on the same change handler watches for
 * the loss of the mute. The pending attempt is touched only on the listener queue, while the
 * active snapshot and the loss handler sit behind `stateLock_`.
 */
#include "transport/audio/mac_system_output_silencer.hpp"

#include <utility>

#include "transport/audio/mac_local_output_route_inspector.hpp"

namespace quorvel {
namespace {

using ErrorCase = MacSystemOutputSilencerErrorCase;

// A pending silence that is neither confirmed nor refused within this time settles as a failure,
// so its `done` still gets an answer.
constexpr std::chrono::seconds kVerificationBound{5};

// A device ID is the sink's index plus one, so device 8 is looked up as sink 7. The sink is copied
// out, which frees the result from the local snapshot's lifetime.
std::optional<SoundServerSink> sinkOfDevice(const SoundServer& server, std::uint32_t deviceID) {
    const auto snapshot = server.snapshot();
    if (!snapshot) return std::nullopt;
    if (const auto* sink = snapshot->sink(deviceID - 1)) return *sink;
    return std::nullopt;
}

}  // namespace

// A silence waiting for the server to show the mute it asked for.
struct MacSystemOutputSilencer::Pending {
    std::function<void(Result)> done;
    MacSystemOutputSilenceSnapshot snapshot;
    std::string sinkName;
    // Until this is set, server changes do not judge the attempt: the sink may simply not be muted
    // yet.
    bool writeDone = false;
    // Makes `settle` act once, although the timer, the write's answer and a server change can each
    // reach it.
    bool over = false;
    TaskHandle timeout;
};

std::shared_ptr<MacSystemOutputSilencer> MacSystemOutputSilencer::create(
    SoundServer& server, std::shared_ptr<TaskRunner> listenerQueue, const Clock& clock,
    SoundServerRecoveryStore store) {
    std::shared_ptr<MacSystemOutputSilencer> silencer(
        new MacSystemOutputSilencer(server, std::move(listenerQueue), clock, std::move(store)));
    std::weak_ptr<MacSystemOutputSilencer> weak = silencer;
    // Registered here because the constructor has no shared owner to take a weak pointer from. The
    // handler posts instead of working on the server's calling thread, since `pending_` belongs to
    // the listener queue.
    silencer->changeHandler_ = server.addChangeHandler([weak] {
        if (auto self = weak.lock()) {
            self->listenerQueue_->post([weak] {
                if (auto again = weak.lock()) again->onServerChange();
            });
        }
    });
    return silencer;
}

MacSystemOutputSilencer::MacSystemOutputSilencer(SoundServer& server,
                                                 std::shared_ptr<TaskRunner> listenerQueue,
                                                 const Clock& clock, SoundServerRecoveryStore store)
    : server_(server),
      listenerQueue_(std::move(listenerQueue)),
      clock_(clock),
      store_(std::move(store)) {}

MacSystemOutputSilencer::~MacSystemOutputSilencer() {
    server_.removeChangeHandler(changeHandler_);
    restore();
}

bool MacSystemOutputSilencer::isActive() const {
    std::lock_guard lock(stateLock_);
    return activeSnapshot_.has_value();
}

void MacSystemOutputSilencer::setIsolationLossHandler(std::function<void()> handler) {
    std::lock_guard lock(stateLock_);
    isolationLossHandler_ = std::move(handler);
}

bool MacSystemOutputSilencer::intact(const MacSystemOutputSilenceSnapshot& snapshot) const {
    // A missing snapshot or output counts as lost, and so does a muted sink that is no longer the
    // output.
    const auto state = server_.snapshot();
    const auto* current = state ? state->outputSink() : nullptr;
    return current != nullptr && current->index + 1 == snapshot.deviceID && current->isMuted;
}

bool MacSystemOutputSilencer::isSilenceIntact() const {
    std::optional<MacSystemOutputSilenceSnapshot> snapshot;
    {
        std::lock_guard lock(stateLock_);
        snapshot = activeSnapshot_;
    }
    return snapshot && intact(*snapshot);
}

void MacSystemOutputSilencer::silence(std::function<void(Result)> done) {
    // If the silencer is gone before the queue gets here, `done` is not called.
    listenerQueue_->post([weak = weak_from_this(), done = std::move(done)]() mutable {
        if (auto self = weak.lock()) self->begin(std::move(done));
    });
}

void MacSystemOutputSilencer::begin(std::function<void(Result)> done) {
    std::optional<MacSystemOutputSilenceSnapshot> active;
    {
        std::lock_guard lock(stateLock_);
        active = activeSnapshot_;
    }
    if (active) {
        // A repeated call gets the first snapshot back, so the original mute value is not
        // overwritten by the silencer's own mute. A silence found broken is given back and
        // refused; the next call starts afresh.
        if (intact(*active)) return done(*active);
        restore();
        return done(MacSystemOutputSilencerError(ErrorCase::muteVerificationFailed));
    }
    if (pending_) return done(MacSystemOutputSilencerError(ErrorCase::muteVerificationFailed));

    const auto state = server_.snapshot();
    MacLocalOutputRouteSnapshot route;
    try {
        if (!state) {
            throw MacLocalSurroundFeasibilityError(
                MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
        }
        route = routeOfDefaultSink(*state, clock_.uptimeNanoseconds());
    } catch (const MacLocalSurroundFeasibilityError&) {
        return done(MacSystemOutputSilencerError(ErrorCase::defaultOutputUnavailable));
    }
    const auto* sink = state->outputSink();
    // A mute a crashed host left is given back, except on the sink about to
    // be silenced, which this silence takes over as its own.
    const auto left = store_.load();
    bool takenOver = false;
    for (const auto& name : left.mutedSinks) {
        const auto* leftSink = state->sinkNamed(name);
        if (leftSink == nullptr || !leftSink->isMuted) continue;
        if (leftSink->index == sink->index) {
            takenOver = true;
        } else {
            server_.setSinkMute(leftSink->index, false, {});
        }
    }
    // A taken-over sink keeps its old record, because the muted branch below saves no new one and
    // the mute still has to be undone after a crash.
    if (!left.mutedSinks.empty() && !takenOver) store_.clear();

    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    pending->sinkName = sink->name;
    // A sink that was muted already is recorded as such and left alone.
    const bool wasMuted = sink->isMuted && !takenOver;
    // `giveBack` unmutes only on an original value of 0. A sink muted by someone else stores 1; a
    // leftover mute that is taken over stores 0 and is therefore lifted at the end.
    pending->snapshot = {route.deviceID, {{0, wasMuted ? 1u : 0u}}};
    pending_ = pending;
    pending->timeout =
        listenerQueue_->postDelayed(kVerificationBound, [weak = weak_from_this(), pending] {
            if (auto self = weak.lock()) self->settle(pending, ErrorCase::muteVerificationFailed);
        });
    if (sink->isMuted) {
        pending->writeDone = true;
        return onServerChange();
    }
    // Saved before the request: a crash in between leaves a record of an unmuted sink, which
    // `begin` skips, while the reverse order could leave a mute with no record.
    SoundServerRecoveryRecord record;
    record.mutedSinks.push_back(sink->name);
    store_.save(record);
    server_.setSinkMute(sink->index, true, [weak = weak_from_this(), pending](int error) {
        auto self = weak.lock();
        if (!self) return;
        self->listenerQueue_->post([weak, pending, error] {
            auto again = weak.lock();
            if (!again) return;
            if (error != 0) return again->settle(pending, ErrorCase::muteWriteFailed);
            pending->writeDone = true;
            // The change that showed the mute may have come before this answer and been ignored,
            // so the state is checked again now.
            again->onServerChange();
        });
    });
}

void MacSystemOutputSilencer::settle(std::shared_ptr<Pending> pending,
                                     std::optional<ErrorCase> failure) {
    if (pending->over) return;
    pending->over = true;
    pending->timeout.cancel();
    if (pending_ == pending) pending_.reset();
    if (failure) {
        giveBack(pending->snapshot);
        return pending->done(MacSystemOutputSilencerError(*failure));
    }
    {
        // Set before `done` runs, so the callback already finds the silence active; the lock is
        // released first so that it may call back in.
        std::lock_guard lock(stateLock_);
        activeSnapshot_ = pending->snapshot;
        hasReportedIsolationLoss_ = false;
    }
    pending->done(pending->snapshot);
}

void MacSystemOutputSilencer::onServerChange() {
    // While an attempt waits, a change can confirm it or, if the output moved, fail it. The same
    // sink still unmuted means waiting for the next change or the timer.
    if (auto pending = pending_; pending && pending->writeDone) {
        if (intact(pending->snapshot)) return settle(pending, std::nullopt);
        const auto state = server_.snapshot();
        const auto* current = state ? state->outputSink() : nullptr;
        if (current == nullptr || current->index + 1 != pending->snapshot.deviceID) {
            return settle(pending, ErrorCase::muteVerificationFailed);
        }
        return;
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(stateLock_);
        if (!activeSnapshot_ || hasReportedIsolationLoss_) return;
        if (intact(*activeSnapshot_)) return;
        // Marked under the lock so that one silence reports one loss. The handler runs after the
        // unlock, since calling `restore` from it would lock the same mutex again. The snapshot
        // stays active until then.
        hasReportedIsolationLoss_ = true;
        handler = isolationLossHandler_;
    }
    if (handler) handler();
}

void MacSystemOutputSilencer::giveBack(const MacSystemOutputSilenceSnapshot& snapshot) {
    // Only a mute this silencer switched on, and only while it still holds:
    // a control the user already unmuted is left alone.
    const bool wasMuted = !snapshot.controls.empty() && snapshot.controls[0].originalValue != 0;
    if (!wasMuted) {
        if (const auto sink = sinkOfDevice(server_, snapshot.deviceID); sink && sink->isMuted) {
            server_.setSinkMute(sink->index, false, {});
        }
    }
    store_.clear();
}

void MacSystemOutputSilencer::restore() {
    std::optional<MacSystemOutputSilenceSnapshot> snapshot;
    {
        std::lock_guard lock(stateLock_);
        // Taking the snapshot out under the lock lets only one of two concurrent calls give the
        // mute back.
        snapshot = std::exchange(activeSnapshot_, std::nullopt);
        hasReportedIsolationLoss_ = false;
    }
    if (snapshot) giveBack(*snapshot);
}

}  // namespace quorvel
