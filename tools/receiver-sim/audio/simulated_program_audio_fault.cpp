/*
 * Turns command text into simulated faults and timed user actions, giving nullopt when a part
 * isn't recognised or is out of range. Both parsers take their numbers through one strict helper,
 * which accepts a value only when the whole text is a single finite number. The fault parser
 * settles the kind first and then walks the comma-separated options; the action parser splits off
 * the time at the end first.
 */
#include "tools/receiver-sim/audio/simulated_program_audio_fault.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace quorvel {

namespace {

std::optional<double> number(std::string_view text) {
    // strtod needs a terminated string, which a view into a longer text doesn't give.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // For an empty text the start is also the end, so the end test alone would let it pass as 0.
    // With 3x the reading stops short of the end and is refused.
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Seconds from now on: finite, not negative, at most a day.
std::optional<double> seconds(std::string_view text) {
    auto value = number(text);
    if (!value || *value < 0 || *value > 86'400) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SimulatedProgramAudioFault> SimulatedProgramAudioFault::parse(std::string_view text) {
    SimulatedProgramAudioFault fault;
    const auto comma = text.find(',');
    const std::string_view kind = text.substr(0, comma);
    if (kind == "underrun") {
        fault.kind = Kind::underrun;
    } else if (kind == "concealment") {
        fault.kind = Kind::concealment;
    } else if (kind == "failed") {
        fault.kind = Kind::failed;
        // Set before the options are read, so times=3 replaces it.
        fault.times = 1;
    } else if (kind == "withhold-ack") {
        fault.kind = Kind::withholdAck;
    } else {
        return std::nullopt;
    }
    std::string_view rest = comma == std::string_view::npos ? "" : text.substr(comma + 1);
    while (!rest.empty()) {
        const auto next = rest.find(',');
        const std::string_view item = rest.substr(0, next);
        rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        if (key == "after") {
            auto after = seconds(value);
            if (!after) return std::nullopt;
            fault.afterSeconds = *after;
        } else if (key == "times") {
            auto times = number(value);
            // Whole numbers from 1 to a million, so the cast below loses nothing: 2.5 differs from
            // its floor and is refused.
            if (!times || *times < 1 || *times > 1'000'000 || *times != std::floor(*times)) {
                return std::nullopt;
            }
            fault.times = static_cast<std::uint32_t>(*times);
        } else if (key == "reason" && fault.kind == Kind::failed) {
            // Reached only for the kind failed; with another kind the reason key falls to the
            // refusal below.
            auto reason = caseFromName<ProgramAudioFailure>(value);
            if (!reason) return std::nullopt;
            fault.reason = *reason;
        } else {
            return std::nullopt;
        }
    }
    return fault;
}

std::optional<SimulatedRemoteAction> SimulatedRemoteAction::parse(std::string_view text) {
    // volume=0.4@12 splits into volume=0.4 and 12. The time is checked first, so a bad one refuses
    // the text whatever the action is.
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto when = seconds(text.substr(at + 1));
    if (!when) return std::nullopt;
    SimulatedRemoteAction action;
    action.atSeconds = *when;
    const std::string_view what = text.substr(0, at);
    if (what == "pause") {
        action.request = ProgramAudioPlaybackState::paused;
    } else if (what == "play") {
        action.request = ProgramAudioPlaybackState::playing;
    } else if (what.starts_with("volume=")) {
        auto volume = number(what.substr(7));
        if (!volume || *volume < 0 || *volume > 1) return std::nullopt;
        action.request = GroupVolume{*volume};
    } else if (what.starts_with("skin=")) {
        auto skin = caseFromName<SpeakerSkinStyle>(what.substr(5));
        if (!skin) return std::nullopt;
        action.request = *skin;
    } else {
        return std::nullopt;
    }
    return action;
}

}  // namespace quorvel
