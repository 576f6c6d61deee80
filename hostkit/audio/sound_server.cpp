/*
 * Finds sinks in a snapshot and keeps a mutex-guarded table of change handlers. Lookups return
 * pointers into the snapshot's own vector, valid only while that snapshot lives and its sinks stay
 * unchanged.
 */
#include "hostkit/audio/sound_server.hpp"

#include "core/runtime/task_runner.hpp"

namespace quorvel {

SoundServerError::SoundServerError(int code)
    : code_(code), text_("sound server error " + std::to_string(code)) {}

std::uint64_t SoundServerChangeHandlers::add(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    // Ids count up from 1 without reuse, so removing a stale id cannot drop a later handler.
    const auto id = next_++;
    handlers_.emplace(id, std::move(handler));
    return id;
}

void SoundServerChangeHandlers::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // Unknown ids are ignored; a notification already posted is not withdrawn.
    handlers_.erase(id);
}

void SoundServerChangeHandlers::notify(TaskRunner& runner) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handler] : handlers_) runner.post(handler);
}

const SoundServerSink* SoundServerSnapshot::sinkNamed(const std::string& name) const {
    for (const auto& s : sinks) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const SoundServerSink* SoundServerSnapshot::sink(std::uint32_t index) const {
    for (const auto& s : sinks) {
        if (s.index == index) return &s;
    }
    return nullptr;
}

const SoundServerSink* SoundServerSnapshot::defaultSink() const {
    return defaultSinkName.empty() ? nullptr : sinkNamed(defaultSinkName);
}

const SoundServerSink* SoundServerSnapshot::outputSink() const {
    const SoundServerSink* sink = defaultSink();
    if (sink == nullptr) return nullptr;
    const auto standsInFor = sink->properties.find(kSoundServerStandInProperty);
    if (standsInFor == sink->properties.end()) return sink;
    // Follows one hop: if default "a" stands in for "b", this returns "b", or null when "b" is
    // gone, not "a".
    return sinkNamed(standsInFor->second);
}

}  // namespace quorvel
