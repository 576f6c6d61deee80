/*
 * Imitates a PulseAudio-style sound server in memory. One mutex guards the snapshot state and the
 * lists of open streams. A request changes the state under the lock, then, with the lock released,
 * posts its result to a task runner and announces the change. Playback consumes frames by
 * arithmetic on the runner's clock: advance brings a stream's count up to date before it is read
 * or before a setting that affects its pace changes. Streams refer back to the server, so it must
 * outlive them.
 */
#include "hostkit/audio/in_process_sound_server.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/runtime/task_runner.hpp"

namespace quorvel {
namespace {

// Error codes as the real server gives them.
constexpr int kNoEntity = 5;           // PA_ERR_NOENTITY
constexpr int kConnectionRefused = 6;  // PA_ERR_CONNECTIONREFUSED
constexpr int kNotSupported = 19;      // PA_ERR_NOTSUPPORTED
constexpr int kInvalid = 3;            // PA_ERR_INVALID
constexpr int kBadState = 15;          // PA_ERR_BADSTATE

// key=value words, a value quoted with ' or " keeping its spaces, as the
// server's module arguments and property lists are written.
std::map<std::string, std::string> argumentsOf(const std::string& text) {
    // For example, rate=48000 sink_properties="device.description='Big Room'" gives two entries;
    // the second value keeps its inner quotes, so parsing it again yields device.description with
    // the value Big Room. A repeated key keeps its last value.
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t eq = text.find('=', i);
        if (eq == std::string::npos) break;
        const std::string key = text.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
            const char quote = text[i++];
            const std::size_t close = text.find(quote, i);
            // With no closing quote, close is npos and the value runs to the end of the text.
            value = text.substr(i, close - i);
            i = close == std::string::npos ? text.size() : close + 1;
        } else {
            const std::size_t space = text.find(' ', i);
            value = text.substr(i, space - i);
            i = space == std::string::npos ? text.size() : space;
        }
        out[key] = value;
    }
    return out;
}

}  // namespace

// One open record stream, shared by the server's list and the Stream handle. deliver and
// disconnect take their own references while they post, so the entry outlives a handle destroyed
// meanwhile. The runner is a plain pointer and must outlive the recording.
struct InProcessSoundServer::Recording {
    std::string source;
    std::uint32_t index;
    std::uint32_t client;
    TaskRunner* runner;
    std::function<void(SoundCaptureFragment)> onFragment;
    std::function<void(int)> onFailure;
};

class InProcessSoundServer::Stream final : public SoundRecordStream {
public:
    Stream(InProcessSoundServer& server, std::shared_ptr<Recording> recording)
        : server_(server), recording_(std::move(recording)) {}
    // Removes both traces of the stream: the delivery entry and the source output seen in
    // snapshots. Fragments already posted carry their own copy of the callback and can still
    // arrive after this.
    ~Stream() override {
        {
            std::lock_guard lock(server_.mutex_);
            auto& list = server_.recordings_;
            list.erase(std::remove(list.begin(), list.end(), recording_), list.end());
            auto& outputs = server_.state_.sourceOutputs;
            outputs.erase(
                std::remove_if(outputs.begin(), outputs.end(),
                               [&](const auto& o) { return o.index == recording_->index; }),
                outputs.end());
        }
        server_.changed();
    }
    std::optional<std::uint32_t> index() const override { return recording_->index; }

private:
    InProcessSoundServer& server_;
    std::shared_ptr<Recording> recording_;
};

// One open playback stream: a consumption clock plus the recent samples. written, consumed,
// reported and heldFrom count frames, not samples, from the start of the stream, and held.size() /
// channels equals written - heldFrom.
struct InProcessSoundServer::Playback {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::uint32_t channels = 2;
    TaskRunner* runner = nullptr;
    std::function<void(std::uint64_t)> onConsumed;
    std::function<void(int)> onFailure;
    // Set by disconnect and not cleared by reconnect, so write goes on refusing the stream.
    bool failed = false;
    // Under the server's lock.
    bool corked = true;
    std::uint32_t rate = 48000;
    double volume = 1;
    std::uint64_t written = 0;
    // Kept fractional so that frequent small advances do not lose partial frames.
    double consumed = 0;
    std::uint64_t consumedSince = 0;
    std::uint64_t reported = 0;
    std::vector<std::pair<std::uint64_t, double>> volumeChanges;
    std::size_t rateChanges = 0;
    // The samples of the frames from `heldFrom` on.
    std::deque<float> held;
    std::uint64_t heldFrom = 0;
};

class InProcessSoundServer::PlaybackStream final : public SoundPlaybackStream {
public:
    PlaybackStream(InProcessSoundServer& server, std::shared_ptr<Playback> playback)
        : server_(server), playback_(std::move(playback)) {}
    ~PlaybackStream() override {
        {
            std::lock_guard lock(server_.mutex_);
            std::erase(server_.playbacks_, playback_);
            std::erase_if(server_.state_.sinkInputs,
                          [&](const auto& i) { return i.index == playback_->index; });
        }
        server_.changed();
    }
    std::optional<std::uint32_t> index() const override { return playback_->index; }
    // Takes interleaved samples, all of them or none; there is no limit on how much may be queued.
    int write(std::span<const float> frames) override {
        std::lock_guard lock(server_.mutex_);
        Playback& p = *playback_;
        if (p.failed) return kBadState;
        if (frames.size() % p.channels != 0) return kInvalid;
        server_.advance(p);
        p.held.insert(p.held.end(), frames.begin(), frames.end());
        p.written += frames.size() / p.channels;
        // Keep one second behind what is consumed, for the test's ears.
        const double keepFrom = std::max(0.0, p.consumed - p.rate);
        // At 48,000 Hz with 60,000 frames consumed, keepFrom is 12,000 and, if that many frames
        // are held, the loop stops with heldFrom at 11,999. Each turn drops one sample per
        // channel, so held keeps starting on a frame boundary.
        while (p.heldFrom + 1 < keepFrom && !p.held.empty()) {
            p.held.erase(p.held.begin(), p.held.begin() + p.channels);
            ++p.heldFrom;
        }
        return 0;
    }
    void setCorked(bool corked) override {
        std::lock_guard lock(server_.mutex_);
        // Settles the time so far under the old state; time spent corked then adds nothing.
        server_.advance(*playback_);
        playback_->corked = corked;
    }
    void setVolume(double linear) override {
        std::lock_guard lock(server_.mutex_);
        playback_->volume = linear;
        // Volume does not affect the pace, so no advance is needed; the change is logged with its
        // time.
        playback_->volumeChanges.emplace_back(server_.runner_.now(), linear);
    }
    void setSampleRate(std::uint32_t rate) override {
        std::lock_guard lock(server_.mutex_);
        server_.advance(*playback_);
        playback_->rate = rate;
        ++playback_->rateChanges;
    }
    SoundPlaybackPosition position() const override {
        std::lock_guard lock(server_.mutex_);
        Playback& p = *playback_;
        server_.advance(p);
        SoundPlaybackPosition position;
        position.writtenFrames = p.written;
        position.consumedFrames = static_cast<std::uint64_t>(p.consumed);
        const auto* sink = server_.findSink(p.sink);
        const double queued = static_cast<double>(p.written) - p.consumed;
        // Latency is the sink's own delay plus the time to play the queue: 5,000 microseconds and
        // 960 queued frames at 48,000 Hz give 5 ms + 20 ms = 25,000,000 ns. A sink that is gone
        // adds zero.
        position.latencyNanoseconds = static_cast<std::int64_t>(
            std::llround((sink ? static_cast<double>(sink->latencyMicroseconds) * 1000.0 : 0.0) +
                         queued / p.rate * 1e9));
        position.measuredAtNanoseconds = server_.runner_.now();
        return position;
    }

private:
    InProcessSoundServer& server_;
    std::shared_ptr<Playback> playback_;
};

// An offset of 100 ppm gives 1.0001; a sink with no entry runs at exactly 1.
double InProcessSoundServer::sinkSpeed(std::uint32_t sink) const {
    auto found = sinkClockOffsetPpm_.find(sink);
    return 1.0 + (found == sinkClockOffsetPpm_.end() ? 0.0 : found->second * 1e-6);
}

// Adds the frames played since consumedSince: 10 ms at 48,000 Hz on a sink 100 ppm fast is
// 480.048. The caller holds mutex_. It has to run before the rate, the cork state or the sink's
// offset changes, because the whole interval is charged at the present values.
void InProcessSoundServer::advance(Playback& p) const {
    const std::uint64_t now = runner_.now();
    if (!p.corked && now > p.consumedSince) {
        p.consumed +=
            static_cast<double>(now - p.consumedSince) * 1e-9 * p.rate * sinkSpeed(p.sink);
    }
    // Moved on even when corked, so the pause is not counted after uncorking.
    p.consumedSince = now;
}

InProcessSoundServer::InProcessSoundServer(TaskRunner& runner) : runner_(runner) {
    state_.ownClientIndex = 100;
}

// Called with mutex_ released, after the state it announces is in place, which leaves a handler
// free to call snapshot.
void InProcessSoundServer::changed() {
    changeHandlers_.notify(runner_);
}

// The result points into state_.sinks, so use it only while holding the lock it was found under.
SoundServerSink* InProcessSoundServer::findSink(std::uint32_t index) {
    for (auto& s : state_.sinks) {
        if (s.index == index) return &s;
    }
    return nullptr;
}

const SoundServerSink* InProcessSoundServer::findSink(std::uint32_t index) const {
    return state_.sink(index);
}

// Returns a copy, so the caller can read it without the lock; nothing while disconnected, although
// the state itself is kept.
std::optional<SoundServerSnapshot> InProcessSoundServer::snapshot() const {
    std::lock_guard lock(mutex_);
    if (!connected_) return std::nullopt;
    return state_;
}

std::uint64_t InProcessSoundServer::addChangeHandler(std::function<void()> handler) {
    return changeHandlers_.add(std::move(handler));
}

void InProcessSoundServer::removeChangeHandler(std::uint64_t id) {
    changeHandlers_.remove(id);
}

// Only module-null-sink can be loaded, and it brings one sink with it. `done` is called without a
// test for empty, so it must be set; it gets either an index or a nonzero error.
void InProcessSoundServer::loadModule(const std::string& name, const std::string& argument,
                                      std::function<void(std::optional<std::uint32_t>, int)> done) {
    std::optional<std::uint32_t> index;
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) {
            error = kConnectionRefused;
        } else if (refuseModuleLoads_ != 0) {
            error = refuseModuleLoads_;
        } else if (name != "module-null-sink") {
            error = kNotSupported;
        } else {
            const auto args = argumentsOf(argument);
            index = nextIndex_++;
            state_.modules.push_back({*index, name, argument});
            SoundServerSink sink;
            sink.index = nextIndex_++;
            sink.name = args.count("sink_name") ? args.at("sink_name") : "null";
            sink.monitorSourceName = sink.name + ".monitor";
            sink.sampleRate = args.count("rate") ? std::stod(args.at("rate")) : 48000;
            sink.channelCount = args.count("channels") ? std::stoul(args.at("channels")) : 2;
            sink.configuredLatencyMicroseconds = 20000;
            sink.ownerModule = *index;
            if (args.count("sink_properties"))
                sink.properties = argumentsOf(args.at("sink_properties"));
            if (sink.properties.count("device.description")) {
                sink.description = sink.properties.at("device.description");
            }
            state_.sinks.push_back(std::move(sink));
        }
    }
    runner_.post([done = std::move(done), index, error] { done(index, error); });
    if (index) changed();
}

// Unloading also removes the module's sinks and sends their inputs elsewhere. The connection is
// tested before the module, so a disconnected caller gets the connection error even for an unknown
// index.
void InProcessSoundServer::unloadModule(std::uint32_t index, SoundServerCompletion done) {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        auto& modules = state_.modules;
        auto found = std::find_if(modules.begin(), modules.end(),
                                  [&](const auto& m) { return m.index == index; });
        if (!connected_) {
            error = kConnectionRefused;
        } else if (found == modules.end()) {
            error = kNoEntity;
        } else {
            modules.erase(found);
            // The indexes are collected before the sinks are erased, as the inputs below refer to
            // sinks by index alone.
            std::vector<std::uint32_t> gone;
            for (const auto& s : state_.sinks) {
                if (s.ownerModule == index) gone.push_back(s.index);
            }
            std::erase_if(state_.sinks, [&](const auto& s) { return s.ownerModule == index; });
            // As the server does: a default that goes away falls to another sink.
            if (state_.defaultSink() == nullptr) {
                state_.defaultSinkName = state_.sinks.empty() ? "" : state_.sinks.front().name;
            }
            const auto* fallback = state_.defaultSink();
            // When no default sink can be found, the inputs point at kNoSoundServerIndex.
            const std::uint32_t rescue = fallback ? fallback->index : kNoSoundServerIndex;
            for (auto& input : state_.sinkInputs) {
                if (std::count(gone.begin(), gone.end(), input.sink)) input.sink = rescue;
            }
        }
    }
    if (done) runner_.post([done = std::move(done), error] { done(error); });
    if (error == 0) changed();
}

// The checks run in order: connection, then that input and sink exist, then whether the input is
// marked unmovable. Only the first failure is reported.
void InProcessSoundServer::moveSinkInput(std::uint32_t input, std::uint32_t sink,
                                         SoundServerCompletion done) {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(state_.sinkInputs.begin(), state_.sinkInputs.end(),
                                  [&](const auto& i) { return i.index == input; });
        if (!connected_) {
            error = kConnectionRefused;
        } else if (found == state_.sinkInputs.end() || findSink(sink) == nullptr) {
            error = kNoEntity;
        } else if (unmovable_.count(input)) {
            error = kNotSupported;
        } else {
            found->sink = sink;
        }
    }
    if (done) runner_.post([done = std::move(done), error] { done(error); });
    if (error == 0) changed();
}

void InProcessSoundServer::setSinkMute(std::uint32_t sink, bool muted, SoundServerCompletion done) {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        auto* found = findSink(sink);
        if (!connected_) {
            error = kConnectionRefused;
        } else if (found == nullptr) {
            error = kNoEntity;
        } else {
            found->isMuted = muted;
        }
    }
    if (done) runner_.post([done = std::move(done), error] { done(error); });
    if (error == 0) changed();
}

void InProcessSoundServer::suspendSink(std::uint32_t sink, bool suspended,
                                       SoundServerCompletion done) {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        auto* found = findSink(sink);
        if (!connected_) {
            error = kConnectionRefused;
        } else if (found == nullptr) {
            error = kNoEntity;
        } else {
            found->isSuspended = suspended;
            if (!suspended) {
                // On resume, the recordings open on the sink's monitor at that moment are counted,
                // which shows whether capture was in place before the sink started again. Two open
                // recordings append a 2.
                const auto recording = std::count_if(
                    recordings_.begin(), recordings_.end(),
                    [&](const auto& r) { return r->source == found->monitorSourceName; });
                sinkResumes_[sink].push_back(static_cast<std::size_t>(recording));
            }
        }
    }
    if (done) runner_.post([done = std::move(done), error] { done(error); });
    if (error == 0) changed();
}

std::vector<std::size_t> InProcessSoundServer::sinkResumes(std::uint32_t sink) const {
    std::lock_guard lock(mutex_);
    auto found = sinkResumes_.find(sink);
    return found == sinkResumes_.end() ? std::vector<std::size_t>{} : found->second;
}

std::unique_ptr<SoundRecordStream> InProcessSoundServer::openRecordStream(
    const SoundRecordStreamRequest& request, TaskRunner& runner,
    std::function<void(SoundCaptureFragment)> onFragment, std::function<void(int)> onFailure) {
    // Runs before the lock is taken, so the hook may itself call into the server, for example to
    // change the sinks just before the open is decided.
    if (openHook_) openHook_();
    std::shared_ptr<Recording> recording;
    {
        std::lock_guard lock(mutex_);
        const bool sourceExists =
            std::any_of(state_.sinks.begin(), state_.sinks.end(),
                        [&](const auto& s) { return s.monitorSourceName == request.sourceName; });
        if (connected_ && sourceExists) {
            recording = std::make_shared<Recording>(Recording{request.sourceName, nextIndex_++,
                                                              state_.ownClientIndex, &runner,
                                                              std::move(onFragment), onFailure});
            recordings_.push_back(recording);
            state_.sourceOutputs.push_back(
                {recording->index, state_.ownClientIndex, request.streamName});
        }
    }
    if (!recording) {
        // A refusal reaches the caller twice: as null now and as an error later on its own runner.
        if (onFailure) runner.post([onFailure] { onFailure(kNoEntity); });
        return nullptr;
    }
    changed();
    return std::make_unique<Stream>(*this, recording);
}

std::unique_ptr<SoundPlaybackStream> InProcessSoundServer::openPlaybackStream(
    const SoundPlaybackStreamRequest& request, TaskRunner& runner,
    std::function<void(std::uint64_t)> onConsumed, std::function<void(int)> onFailure) {
    std::shared_ptr<Playback> playback;
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) {
            error = kConnectionRefused;
        } else if (findSink(request.sink) == nullptr) {
            error = kNoEntity;
        } else if (request.channelCount == 0 || request.sampleRate == 0) {
            error = kInvalid;
        } else {
            // The stream starts corked, so its consumed count stays at zero until
            // setCorked(false).
            playback = std::make_shared<Playback>();
            playback->index = nextIndex_++;
            playback->sink = request.sink;
            playback->channels = request.channelCount;
            playback->runner = &runner;
            playback->onConsumed = std::move(onConsumed);
            playback->onFailure = onFailure;
            playback->rate = request.sampleRate;
            playback->volume = request.volume;
            playback->consumedSince = runner_.now();
            playbacks_.push_back(playback);
            state_.sinkInputs.push_back({playback->index, request.sink, state_.ownClientIndex,
                                         std::nullopt, request.streamName});
        }
    }
    if (!playback) {
        // Uses the caller's runner, not the server's, as the stream's other callbacks do.
        if (onFailure) runner.post([onFailure, error] { onFailure(error); });
        return nullptr;
    }
    changed();
    return std::make_unique<PlaybackStream>(*this, playback);
}

void InProcessSoundServer::setSinkClockOffset(std::uint32_t sink, double ppm) {
    std::lock_guard lock(mutex_);
    // Time already passed is charged at the old speed before the offset changes.
    for (auto& p : playbacks_) {
        if (p->sink == sink) advance(*p);
    }
    sinkClockOffsetPpm_[sink] = ppm;
}

std::vector<InProcessSoundServer::PlaybackStreamState> InProcessSoundServer::playbackStreams()
    const {
    std::lock_guard lock(mutex_);
    std::vector<PlaybackStreamState> out;
    for (const auto& p : playbacks_) {
        advance(*p);
        out.push_back({p->index, p->sink, p->corked, p->rate, p->volume, p->written, p->consumed,
                       p->volumeChanges, p->rateChanges});
    }
    return out;
}

// Gives the frame leaving the sink now: the consumed count less what is still inside the sink. At
// 48,000 Hz, a latency of 5,000 microseconds and no clock offset, 240 frames are inside, so 1,000
// consumed gives 760. There is no result for an unknown or corked stream, a missing sink, or
// before the first frame has come through.
std::optional<double> InProcessSoundServer::frameSoundingNow(std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : playbacks_) {
        if (p->index != index) continue;
        advance(*p);
        const auto* sink = findSink(p->sink);
        if (sink == nullptr || p->corked) return std::nullopt;
        const double behind =
            static_cast<double>(sink->latencyMicroseconds) * 1e-6 * p->rate * sinkSpeed(p->sink);
        if (p->consumed < behind) return std::nullopt;
        return p->consumed - behind;
    }
    return std::nullopt;
}

std::optional<float> InProcessSoundServer::playbackSample(std::uint32_t index, std::uint64_t frame,
                                                          std::uint32_t channel) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : playbacks_) {
        if (p->index != index) continue;
        if (frame < p->heldFrom || frame >= p->written || channel >= p->channels) {
            return std::nullopt;
        }
        // held starts at heldFrom and is interleaved: with heldFrom 11,999 and two channels,
        // channel 1 of frame 12,001 is at 2 * 2 + 1 = 5.
        return p->held[(frame - p->heldFrom) * p->channels + channel];
    }
    return std::nullopt;
}

void InProcessSoundServer::reportPlaybackProgress() {
    std::lock_guard lock(mutex_);
    for (const auto& p : playbacks_) {
        advance(*p);
        const auto consumed = static_cast<std::uint64_t>(p->consumed);
        // A stream whose whole-frame count has not changed posts nothing.
        if (consumed == p->reported || !p->onConsumed) continue;
        p->reported = consumed;
        p->runner->post([done = p->onConsumed, consumed] { done(consumed); });
    }
}

std::uint32_t InProcessSoundServer::addSink(const std::string& name, double rate,
                                            std::uint32_t channels) {
    std::uint32_t index;
    {
        std::lock_guard lock(mutex_);
        index = nextIndex_++;
        SoundServerSink sink;
        sink.index = index;
        sink.name = name;
        sink.monitorSourceName = name + ".monitor";
        sink.sampleRate = rate;
        sink.channelCount = channels;
        sink.latencyMicroseconds = 5000;
        sink.configuredLatencyMicroseconds = 20000;
        state_.sinks.push_back(std::move(sink));
        // A new sink becomes the default if none is named; sinks made by loadModule do not do
        // this.
        if (state_.defaultSinkName.empty()) state_.defaultSinkName = name;
    }
    changed();
    return index;
}

void InProcessSoundServer::setDefaultSink(const std::string& name, SoundServerCompletion done) {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) {
            error = kConnectionRefused;
        } else if (refuseDefaultSinkChanges_ != 0) {
            error = refuseDefaultSinkChanges_;
        } else if (state_.sinkNamed(name) == nullptr) {
            error = kNoEntity;
        } else {
            state_.defaultSinkName = name;
        }
    }
    if (done) runner_.post([done = std::move(done), error] { done(error); });
    if (error == 0) changed();
}

// Adds only the listing, with no Playback behind it, so playbackStreams does not show it and no
// frames are consumed.
std::uint32_t InProcessSoundServer::addSinkInput(std::uint32_t sink, std::uint32_t client,
                                                 std::optional<pid_t> processID) {
    std::uint32_t index;
    {
        std::lock_guard lock(mutex_);
        index = nextIndex_++;
        state_.sinkInputs.push_back({index, sink, client, processID, "stream"});
    }
    changed();
    return index;
}

void InProcessSoundServer::removeSinkInput(std::uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(state_.sinkInputs, [&](const auto& i) { return i.index == index; });
    }
    changed();
}

// Streams opened from now on are listed under this client; entries already made keep the old
// number, and no change is announced.
void InProcessSoundServer::setOwnClientIndex(std::uint32_t client) {
    std::lock_guard lock(mutex_);
    state_.ownClientIndex = client;
}

// Works without the connection test or completion that setSinkMute has. An unknown sink changes
// nothing, yet the notice still goes out.
void InProcessSoundServer::setSinkMutedByUser(std::uint32_t sink, bool muted) {
    {
        std::lock_guard lock(mutex_);
        if (auto* s = findSink(sink)) s->isMuted = muted;
    }
    changed();
}

void InProcessSoundServer::disconnect() {
    std::vector<std::shared_ptr<Recording>> failed;
    std::vector<std::shared_ptr<Playback>> failedPlaybacks;
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        // The lists are copied under the lock and used after it is released; the shared pointers
        // keep each entry alive if its stream is destroyed meanwhile.
        failed = recordings_;
        failedPlaybacks = playbacks_;
        for (auto& p : playbacks_) p->failed = true;
    }
    for (const auto& r : failed) {
        if (r->onFailure) r->runner->post([done = r->onFailure] { done(kConnectionRefused); });
    }
    for (const auto& p : failedPlaybacks) {
        if (p->onFailure) p->runner->post([done = p->onFailure] { done(kConnectionRefused); });
    }
    changed();
}

// Makes the state kept from before the disconnect visible again; nothing in it is rebuilt.
void InProcessSoundServer::reconnect() {
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    changed();
}

// Passes one fragment to every recording of `source`, each on its own runner and with its own
// copy. While disconnected the fragment is dropped. onFragment is called without a test for empty,
// so a record stream needs one.
void InProcessSoundServer::deliver(const std::string& source,
                                   const SoundCaptureFragment& fragment) {
    std::vector<std::shared_ptr<Recording>> targets;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return;
        for (const auto& r : recordings_) {
            if (r->source == source) targets.push_back(r);
        }
    }
    for (const auto& r : targets) {
        r->runner->post([done = r->onFragment, fragment] { done(fragment); });
    }
}

std::size_t InProcessSoundServer::openRecordStreamCount() const {
    std::lock_guard lock(mutex_);
    return recordings_.size();
}

}  // namespace quorvel
