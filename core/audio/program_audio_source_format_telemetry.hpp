#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/audio/program_audio_error.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/surround/surround_source_mode.hpp"

namespace quorvel {

enum class ProgramAudioSourceSampleEncoding { float32, signedInt16 };

QUORVEL_ENUM_NAMES(ProgramAudioSourceSampleEncoding, "float32", "signedInt16");

// The captured source's real format, as the capture paths report it and the
// host shows it; `sourceMode` says how the source is used.
struct ProgramAudioSourceFormatTelemetry {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    ProgramAudioSourceSampleEncoding sampleEncoding = ProgramAudioSourceSampleEncoding::float32;
    bool isInterleaved = false;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t bytesPerFrame = 0;
    std::optional<std::uint32_t> channelLayoutTag;
    // May be shorter than the channel count, or empty, when not known.
    std::vector<std::uint32_t> channelLabels;
    SurroundSourceMode sourceMode = SurroundSourceMode::stereoUpmix;

    // Throws ProgramAudioError(invalidConfiguration).
    void validate() const;

    bool operator==(const ProgramAudioSourceFormatTelemetry&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioSourceFormatTelemetry);

}  // namespace quorvel
