#include "hostkit/audio/sound_server.hpp"

namespace quorvel {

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

}  // namespace quorvel
