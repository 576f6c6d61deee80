#pragma once

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace quorvel::test {

// The sound server as an outside observer sees it through pactl (on this
// process's PULSE_SERVER): its default sink, its loaded modules and which
// sink each playback stream plays on.
struct SoundServerState {
    std::string defaultSink;
    std::multiset<std::string> modules;  // "name argument"
    std::map<std::uint32_t, std::string> sinkOfStream;

    static std::optional<SoundServerState> observe() {
        const auto sinks = commandOutput("pactl list short sinks 2>/dev/null");
        const auto streams = commandOutput("pactl list short sink-inputs 2>/dev/null");
        const auto modules = commandOutput("pactl list short modules 2>/dev/null");
        const auto fallback = commandOutput("pactl get-default-sink 2>/dev/null");
        if (!sinks || !streams || !modules || !fallback) return std::nullopt;
        SoundServerState state;
        state.defaultSink = fallback->substr(0, fallback->find('\n'));
        std::map<std::string, std::string> sinkNames;
        for (const auto& fields : rows(*sinks)) {
            if (fields.size() >= 2) sinkNames[fields[0]] = fields[1];
        }
        for (const auto& fields : rows(*streams)) {
            if (fields.size() < 2) continue;
            auto name = sinkNames.find(fields[1]);
            state.sinkOfStream[static_cast<std::uint32_t>(std::stoul(fields[0]))] =
                name == sinkNames.end() ? "#" + fields[1] : name->second;
        }
        for (const auto& fields : rows(*modules)) {
            if (fields.size() >= 2) {
                state.modules.insert(fields[1] + (fields.size() > 2 ? " " + fields[2] : ""));
            }
        }
        return state;
    }

    // The sink a stream plays on, or "" when it is gone.
    std::string sinkOf(std::uint32_t stream) const {
        auto found = sinkOfStream.find(stream);
        return found == sinkOfStream.end() ? std::string() : found->second;
    }

    // What differs from `before`: modules loaded or unloaded, a stream that
    // plays elsewhere or that is new, the default sink. Streams that ended
    // meanwhile are no difference.
    std::vector<std::string> differencesFrom(const SoundServerState& before) const {
        std::vector<std::string> found;
        if (defaultSink != before.defaultSink) {
            found.push_back("default sink " + before.defaultSink + " -> " + defaultSink);
        }
        for (const auto& module : modules) {
            if (modules.count(module) > before.modules.count(module))
                found.push_back("loaded: " + module);
        }
        for (const auto& module : before.modules) {
            if (before.modules.count(module) > modules.count(module))
                found.push_back("unloaded: " + module);
        }
        for (const auto& [stream, sink] : sinkOfStream) {
            auto was = before.sinkOfStream.find(stream);
            if (was == before.sinkOfStream.end()) {
                found.push_back("new stream " + std::to_string(stream) + " on " + sink);
            } else if (was->second != sink) {
                found.push_back("stream " + std::to_string(stream) + " moved from " + was->second +
                                " to " + sink);
            }
        }
        return found;
    }

private:
    static std::vector<std::vector<std::string>> rows(const std::string& text) {
        std::vector<std::vector<std::string>> result;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            if (!fields.empty()) result.push_back(std::move(fields));
        }
        return result;
    }
};

}  // namespace quorvel::test
