#include "hostkit/audio/in_process_sound_server.hpp"

#include <algorithm>

#include "core/runtime/task_runner.hpp"

namespace quorvel {
namespace {

// Error codes as the real server gives them.
constexpr int kNoEntity = 5;           // PA_ERR_NOENTITY
constexpr int kConnectionRefused = 6;  // PA_ERR_CONNECTIONREFUSED
constexpr int kNotSupported = 19;      // PA_ERR_NOTSUPPORTED

// key=value words, a value quoted with ' or " keeping its spaces, as the
// server's module arguments and property lists are written.
std::map<std::string, std::string> argumentsOf(const std::string& text) {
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

InProcessSoundServer::InProcessSoundServer(TaskRunner& runner) : runner_(runner) {
    state_.ownClientIndex = 100;
}

void InProcessSoundServer::changed() {
    changeHandlers_.notify(runner_);
}

SoundServerSink* InProcessSoundServer::findSink(std::uint32_t index) {
    for (auto& s : state_.sinks) {
        if (s.index == index) return &s;
    }
    return nullptr;
}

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
            std::vector<std::uint32_t> gone;
            for (const auto& s : state_.sinks) {
                if (s.ownerModule == index) gone.push_back(s.index);
            }
            const auto* fallback = state_.defaultSink();
            const std::uint32_t rescue = fallback ? fallback->index : kNoSoundServerIndex;
            for (auto& input : state_.sinkInputs) {
                if (std::count(gone.begin(), gone.end(), input.sink)) input.sink = rescue;
            }
            std::erase_if(state_.sinks, [&](const auto& s) { return s.ownerModule == index; });
        }
    }
    if (done) runner_.post([done = std::move(done), error] { done(error); });
    if (error == 0) changed();
}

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

std::unique_ptr<SoundRecordStream> InProcessSoundServer::openRecordStream(
    const SoundRecordStreamRequest& request, TaskRunner& runner,
    std::function<void(SoundCaptureFragment)> onFragment, std::function<void(int)> onFailure) {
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
        if (onFailure) runner.post([onFailure] { onFailure(kNoEntity); });
        return nullptr;
    }
    changed();
    return std::make_unique<Stream>(*this, recording);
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
        if (state_.defaultSinkName.empty()) state_.defaultSinkName = name;
    }
    changed();
    return index;
}

void InProcessSoundServer::setDefaultSink(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        state_.defaultSinkName = name;
    }
    changed();
}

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

void InProcessSoundServer::setOwnClientIndex(std::uint32_t client) {
    std::lock_guard lock(mutex_);
    state_.ownClientIndex = client;
}

void InProcessSoundServer::setSinkMutedByUser(std::uint32_t sink, bool muted) {
    {
        std::lock_guard lock(mutex_);
        if (auto* s = findSink(sink)) s->isMuted = muted;
    }
    changed();
}

void InProcessSoundServer::disconnect() {
    std::vector<std::shared_ptr<Recording>> failed;
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        failed = recordings_;
    }
    for (const auto& r : failed) {
        if (r->onFailure) r->runner->post([done = r->onFailure] { done(kConnectionRefused); });
    }
    changed();
}

void InProcessSoundServer::reconnect() {
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    changed();
}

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
