#pragma once

#include <cstdint>
#include <optional>

#include "core/support/enum_names.hpp"

namespace quorvel {

enum class ProgramAudioSequenceDisposition { reordered, duplicate, tooOld };

QUORVEL_ENUM_NAMES(ProgramAudioSequenceDisposition, "reordered", "duplicate", "tooOld");

// The last 64 sequence numbers a receiver has seen: bit k of `seenMask`
// stands for `highestSequence` - k. insert() answers nothing for a new
// highest, else what the packet was. Plain value.
struct ProgramAudioSequenceWindow {
    static constexpr std::uint64_t width = 64;

    std::optional<std::uint64_t> highestSequence;
    std::uint64_t seenMask = 0;

    std::optional<ProgramAudioSequenceDisposition> insert(std::uint64_t sequence) {
        if (!highestSequence) {
            highestSequence = sequence;
            seenMask = 1;
            return std::nullopt;
        }
        if (sequence > *highestSequence) {
            const std::uint64_t d = sequence - *highestSequence;
            seenMask = d < width ? (seenMask << d) | 1 : 1;
            highestSequence = sequence;
            return std::nullopt;
        }
        const std::uint64_t d = *highestSequence - sequence;
        if (d >= width) return ProgramAudioSequenceDisposition::tooOld;
        const std::uint64_t bit = std::uint64_t{1} << d;
        if ((seenMask & bit) != 0) return ProgramAudioSequenceDisposition::duplicate;
        seenMask |= bit;
        return ProgramAudioSequenceDisposition::reordered;
    }

    bool operator==(const ProgramAudioSequenceWindow&) const = default;
};

}  // namespace quorvel
