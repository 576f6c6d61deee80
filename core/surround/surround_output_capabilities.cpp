/*
 * Answers two separate questions about an output: whether its declared values are well formed, and
 * whether they are enough for synchronized playback. The first throws and the second returns a
 * bool, so the caller chooses the error for a valid but unsuitable output.
 */
#include "core/surround/surround_output_capabilities.hpp"

#include <algorithm>
#include <set>

#include "core/support/json_fields.hpp"
#include "core/surround/surround_layout_validation_error.hpp"
#include "core/surround/surround_system_limits.hpp"

namespace quorvel {

namespace {

using Limits = SurroundSystemLimits;

// A set drops equal values, so the sizes differ when something repeats: 48000, 48000, 44100 leaves
// two of three.
template <class T>
bool hasRepeats(const std::vector<T>& values) {
    return std::set<T>(values.begin(), values.end()).size() != values.size();
}

// T is deduced from both arguments, so the value must have exactly the element type of the vector.
template <class T>
bool contains(const std::vector<T>& values, T value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

void SurroundOutputCapabilities::validate() const {
    const bool ratesValid =
        !supportedSampleRates.empty() && !hasRepeats(supportedSampleRates) &&
        std::all_of(supportedSampleRates.begin(), supportedSampleRates.end(), [](auto rate) {
            return rate >= Limits::minimumSampleRate && rate <= Limits::maximumSampleRate;
        });
    const bool codecsValid = !supportedCodecs.empty() && !hasRepeats(supportedCodecs);
    const bool channelsValid = maximumOutputChannelCount >= 1 &&
                               maximumOutputChannelCount <= Limits::maximumOutputChannelCount;
    if (!ratesValid || !codecsValid || !channelsValid) {
        throw SurroundLayoutValidationError(SurroundLayoutValidationErrorCase::invalidCapabilities);
    }
}

bool SurroundOutputCapabilities::supportsSynchronizedPlayback() const {
    // Well-formed capabilities can still fail here, for example when the rate list lacks the
    // required rate. Latency reporting and background playback are not required.
    return contains(supportedSampleRates, Limits::requiredSampleRate) &&
           contains(supportedCodecs, AudioCodec::pcmInt16) && maximumOutputChannelCount != 0 &&
           supportsScheduledPlayback;
}

QUORVEL_JSON_FIELDS(SurroundOutputCapabilities, supportedSampleRates, supportedCodecs,
                    maximumOutputChannelCount, supportsScheduledPlayback,
                    supportsOutputLatencyReporting, supportsBackgroundPlayback)

}  // namespace quorvel
