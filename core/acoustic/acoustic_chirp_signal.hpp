#pragma once

#include <vector>

#include "core/acoustic/acoustic_chirp_specification.hpp"

namespace quorvel {

// The reference samples of a chirp: a Hann-windowed linear sweep at the
// chirp's peak level, full scale ±1. Stateless; any thread.
namespace AcousticChirpSignal {
// Throws AcousticCalibrationError::invalidSignal when the specification fails
// its check at this sample rate.
std::vector<float> samples(const AcousticChirpSpecification& chirp, double sampleRate);
// The same into `out` (resized; its capacity is reused).
void synthesize(const AcousticChirpSpecification& chirp, double sampleRate,
                std::vector<float>& out);
// How many samples the chirp has at this rate (at least 1); the
// specification must be valid at that rate.
std::size_t sampleCount(const AcousticChirpSpecification& chirp, double sampleRate);
}  // namespace AcousticChirpSignal

}  // namespace quorvel
