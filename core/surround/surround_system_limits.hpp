/*
 * Gathers compile-time bounds on outputs, names, sample rates, gain, trim and distance in one type
 * without state.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// The fixed limits of a surround system; the group validation uses exactly
// these values.
struct SurroundSystemLimits {
    static constexpr std::size_t minimumOutputCount = 2;
    static constexpr std::size_t maximumOutputCount = 5;
    // One below the total, so a group of five that keeps both limits includes a local output.
    static constexpr std::size_t maximumRemoteOutputCount = 4;
    // Counts encoded bytes, not characters: 64 two-byte letters fill it.
    static constexpr std::size_t maximumDisplayNameUTF8Bytes = 128;
    static constexpr std::uint32_t minimumSampleRate = 8000;
    static constexpr std::uint32_t maximumSampleRate = 384000;
    static constexpr std::uint32_t requiredSampleRate = 48000;
    static constexpr std::uint8_t maximumOutputChannelCount = 2;
    static constexpr float minimumGain = 0.0f;
    static constexpr float maximumGain = 1.0f;
    // The timing planner tests the same trim range with its own literal.
    static constexpr double minimumDelayTrimMilliseconds = -100.0;
    static constexpr double maximumDelayTrimMilliseconds = 100.0;
    static constexpr double maximumDistanceFromListenerMeters = 100.0;
};

}  // namespace quorvel
