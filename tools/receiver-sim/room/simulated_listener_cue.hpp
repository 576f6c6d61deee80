#pragma once

#include <cstdint>
#include <vector>

#include "core/listener/listener_localization_messages.hpp"

namespace quorvel {

// The sounds a simulated listener makes, as heard 1 m away at `level`
// (peak of the burst, full scale 1): a clap is a 2 ms broadband burst
// decaying over 30 ms; "탁!" is a 5 ms burst followed by 150 ms of voiced
// harmonics. The same seed gives the same samples.
namespace SimulatedListenerCue {
std::vector<float> samples(ListenerAcousticCue cue, double sampleRateHz, double level,
                           std::uint64_t seed);
}  // namespace SimulatedListenerCue

}  // namespace quorvel
