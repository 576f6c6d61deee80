/*
 * Gives the format record its JSON field list and a check that its numbers are usable and fit its
 * source mode.
 */
#include "core/audio/program_audio_source_format_telemetry.hpp"

#include <cmath>

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioSourceFormatTelemetry, sampleRate, channelCount, sampleEncoding,
                    isInterleaved, bitsPerChannel, bytesPerFrame, channelLayoutTag, channelLabels,
                    sourceMode)

void ProgramAudioSourceFormatTelemetry::validate() const {
    using namespace program_audio_checks;
    require(std::isfinite(sampleRate) && sampleRate > 0);
    require(channelCount != 0 && bitsPerChannel != 0 && bytesPerFrame != 0);
    // Fewer labels than channels pass, so unknown ones may be left off, but 3 labels for 2
    // channels fail.
    require(channelLabels.size() <= channelCount);
    switch (sourceMode) {
        case SurroundSourceMode::nativeMultichannel:
            // A layout tag counts by being present, so even a tag of 0 stands in for missing
            // labels.
            require(channelCount >= 3 && (!channelLabels.empty() || channelLayoutTag));
            break;
        case SurroundSourceMode::stereoUpmix:
            require(channelCount == 2);
            break;
        case SurroundSourceMode::monoFallback:
            require(channelCount == 1);
            break;
    }
}

}  // namespace quorvel
