#include "app/model/video/video_stream_controller.hpp"

#include <algorithm>
#include <atomic>

#include "app/model/video/video_stream_policy.hpp"

namespace quorvel {

std::shared_ptr<VideoStreamController> VideoStreamController::create(Services services,
                                                                     HostStatePublisher& publisher,
                                                                     Delegate& delegate) {
    return std::shared_ptr<VideoStreamController>(
        new VideoStreamController(std::move(services), publisher, delegate));
}

VideoStreamController::VideoStreamController(Services services, HostStatePublisher& publisher,
                                             Delegate& delegate)
    : services_(std::move(services)), publisher_(publisher), delegate_(delegate) {}

VideoStreamController::~VideoStreamController() {
    for (auto& [id, stream] : streams_) {
        if (stream.session) stream.session->invalidate();
    }
}

// --- reading the state ---------------------------------------------------------------

const PendingReceiver* VideoStreamController::record(const DeviceID& receiver) const {
    const auto& pending = delegate_.pending();
    auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

const VideoStreamController::Stream* VideoStreamController::find(const DeviceID& receiver) const {
    auto found = streams_.find(receiver);
    return found == streams_.end() ? nullptr : &found->second;
}

bool VideoStreamController::holdsSession(const DeviceID& receiver,
                                         const std::shared_ptr<VideoStreamSession>& s) const {
    const Stream* stream = find(receiver);
    return s && stream && stream->session == s;
}

bool VideoStreamController::hasStreamSession(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream && stream->session;
}

bool VideoStreamController::isStreamCleanupInProgress(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream && stream->cleanupGeneration;
}

bool VideoStreamController::hasStreamReconfiguration(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream && stream->reconfigurationGeneration;
}

std::optional<Uuid> VideoStreamController::streamConfigurationID(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream ? stream->sessionGeneration : std::nullopt;
}

std::shared_ptr<VideoStreamSession> VideoStreamController::session(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream ? stream->session : nullptr;
}

std::vector<DeviceID> VideoStreamController::streamingReceivers() const {
    std::vector<DeviceID> receivers;
    for (const auto& [receiver, stream] : streams_) {
        if (stream.session) receivers.push_back(receiver);
    }
    return receivers;
}

std::optional<KnownGoodStreamSettings> VideoStreamController::knownGoodSettings(
    const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream ? stream->knownGood : std::nullopt;
}

std::optional<KnownGoodStreamSettings> VideoStreamController::settingRollback(
    const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream ? stream->rollback : std::nullopt;
}

std::optional<DisplayMode> VideoStreamController::selectedDisplayMode(
    const DeviceID& receiver) const {
    const PendingReceiver* pending = record(receiver);
    return pending ? pending->selectedDisplayMode : std::nullopt;
}

std::optional<AppliedCaptureTuning> VideoStreamController::appliedCaptureTuning(
    const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream ? stream->appliedTuning : std::nullopt;
}

std::optional<AdaptiveStreamController> VideoStreamController::adaptiveController(
    const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream ? stream->controller : std::nullopt;
}

bool VideoStreamController::isCaptureTuningDisabled(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream && stream->captureTuningDisabled;
}

bool VideoStreamController::isVideoActivated(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream && stream->activated;
}

bool VideoStreamController::isStarting(const DeviceID& receiver) const {
    const Stream* stream = find(receiver);
    return stream && stream->isStarting;
}

// Busy while any stream starts, is rebuilt or torn down, or retunes its
// capture: a capture rebind waits for all of it.
bool VideoStreamController::isBusy() const {
    return std::any_of(streams_.begin(), streams_.end(), [](const auto& item) {
        const Stream& s = item.second;
        return s.startGeneration || s.startupTask || s.reconfigurationGeneration ||
               s.reconfigurationTask || s.cleanupGeneration || s.cleanupTask || s.tuningTask;
    });
}

void VideoStreamController::setCaptureTuningPaused(const DeviceID& receiver, bool paused) {
    auto found = streams_.find(receiver);
    if (found == streams_.end()) return;
    Stream& stream = found->second;
    stream.captureTuningDisabled = paused;
    if (paused && stream.tuningTask) {
        stream.tuningTask->cancel();
        stream.tuningTask = nullptr;
    }
}

bool VideoStreamController::hasStreamWork(const DeviceID& receiver) const {
    const Stream* s = find(receiver);
    return s && (s->startGeneration || s->startupTask || s->reconfigurationGeneration ||
                 s->reconfigurationTask || s->cleanupGeneration || s->cleanupTask);
}

bool VideoStreamController::blocksRemoteInput() const {
    if (refresh_ != nullptr) return true;
    return std::any_of(streams_.begin(), streams_.end(), [](const auto& item) {
        const Stream& s = item.second;
        return s.startGeneration || s.startupTask || s.reconfigurationGeneration ||
               s.reconfigurationTask || s.cleanupGeneration || s.cleanupTask;
    });
}

bool VideoStreamController::hasStreamWork() const {
    return std::any_of(streams_.begin(), streams_.end(), [](const auto& item) {
        const Stream& s = item.second;
        return s.startGeneration || s.startupTask || s.reconfigurationGeneration ||
               s.reconfigurationTask || s.cleanupGeneration || s.cleanupTask;
    });
}

// --- publishing ----------------------------------------------------------------------

void VideoStreamController::setStatusMessage(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

std::optional<ConnectedDisplaySummary> VideoStreamController::row(const DeviceID& receiver) const {
    for (const auto& display : publisher_.state().connectedDisplays) {
        if (display.id == receiver) return display;
    }
    return std::nullopt;
}

void VideoStreamController::publishRows(std::vector<ConnectedDisplaySummary> rows) {
    std::vector<ConnectedDisplaySummary> previous = publisher_.state().connectedDisplays;
    if (previous == rows) return;
    publisher_.publish([&](HostPublishedState& s) { s.connectedDisplays = std::move(rows); });
    delegate_.displaysChanged(previous);
}

void VideoStreamController::removeRows(const DeviceID& receiver) {
    std::vector<ConnectedDisplaySummary> rows = publisher_.state().connectedDisplays;
    std::erase_if(rows, [&](const auto& display) { return display.id == receiver; });
    publishRows(std::move(rows));
}

void VideoStreamController::updateConnectedDisplayStatus(const DeviceID& receiver,
                                                         const std::string& text) {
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

void VideoStreamController::hop(std::function<void(VideoStreamController&)> step) {
    services_.mainActor.post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

std::shared_ptr<VideoFrameSequenceSource> VideoStreamController::sequenceSource(
    const DeviceID& receiver, const SymmetricKey& videoKey) {
    auto found = sequenceSources_.find(receiver);
    if (found != sequenceSources_.end() && found->second.videoKey == videoKey) {
        return found->second.source;
    }
    // A new pairing brings a new video key, under which numbering may begin
    // again at 0.
    auto source = std::make_shared<VideoFrameSequenceSource>(0);
    sequenceSources_.insert_or_assign(receiver, SequenceSource{videoKey, source});
    return source;
}

// --- what the dispatcher asks --------------------------------------------------------

bool VideoStreamController::receiverDescriptorChangesStream(const DeviceID& receiver,
                                                            const ReceiverDescriptor& next) const {
    const PendingReceiver* pending = record(receiver);
    if (!pending) return false;
    const Stream* stream = find(receiver);
    std::optional<DisplayMode> current;
    if (auto shown = row(receiver)) {
        current = shown->mode;
    } else if (stream && stream->knownGood) {
        current = stream->knownGood->displayMode;
    }
    return VideoStreamPolicy::descriptorChangesStream(
        pending->descriptor, next, pending->qualityProfile, pending->selectedDisplayMode, current);
}

void VideoStreamController::requestKeyFrame(const DeviceID& receiver) {
    if (const Stream* stream = find(receiver); stream && stream->session) {
        stream->session->requestKeyFrame();
    }
}

void VideoStreamController::beginSettingsChange(const DeviceID& receiver) {
    Stream& stream = entry(receiver);
    if (stream.rollback || !stream.knownGood) return;
    // The layout opens its transaction only while no change is in flight.
    services_.layout.beginCalibrationLayoutTransaction(receiver);
    stream.rollback = stream.knownGood;
}

// --- host stop -----------------------------------------------------------------------

void VideoStreamController::stop() {
    cancelRefresh();
    for (auto& [id, stream] : streams_) {
        for (auto* task : {&stream.startupTask, &stream.firstFrameTimeout, &stream.tuningTask,
                           &stream.cleanupTask, &stream.reconfigurationTask}) {
            if (*task) (*task)->cancel();
        }
        if (stream.session) {
            stream.session->invalidate();
            stopping_.push_back(stream.session);
        }
    }
    // Known-good settings and fallbacks last for one run of the host.
    streams_.clear();
}

void VideoStreamController::awaitStop(std::function<void()> done) {
    auto sessions = std::move(stopping_);
    stopping_.clear();
    if (sessions.empty()) {
        done();
        return;
    }
    // All sessions stop at once; the stop goes on when the last has stopped,
    // or at the bound, whichever comes first.
    struct Join {
        std::size_t left = 0;
        std::function<void()> done;
        TaskHandle bound;
        void finish() {
            if (!done) return;
            bound.cancel();
            auto call = std::move(done);
            done = nullptr;
            call();
        }
    };
    auto join = std::make_shared<Join>();
    join->left = sessions.size();
    join->done = std::move(done);
    join->bound = services_.mainActor.postDelayed(kStopBound, [join] { join->finish(); });
    for (const auto& session : sessions) {
        session->stop([&actor = services_.mainActor, join] {
            actor.post([join] {
                if (join->left > 0 && --join->left == 0) join->finish();
            });
        });
    }
}

}  // namespace quorvel
