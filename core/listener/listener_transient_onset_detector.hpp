#pragma once

#include <cstdint>
#include <span>

#include "core/listener/listener_localization_messages.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Where a clap or a plosive begins in a receiver's recording, with what the
// receiver reports of it.
struct ListenerTransientDetection {
    // From the recording's first sample.
    std::int64_t arrivalSampleIndex = 0;
    double signalToNoiseRatioDB = 0;
    // 0.4...1; a spoken plosive never reports more than 0.85.
    double onsetConfidence = 0;
    // Of the largest sample of the two onset windows; full scale is 1.0.
    double peakDBFS = 0;

    bool operator==(const ListenerTransientDetection&) const = default;
};

enum class ListenerTransientDetectionErrorCase {
    invalidSamples,
    signalNotFound,
};

QUORVEL_ENUM_NAMES(ListenerTransientDetectionErrorCase, "invalidSamples", "signalNotFound");

using ListenerTransientDetectionError = CaseError<ListenerTransientDetectionErrorCase>;

// Finds the first sustained burst above the recording's first tenth of a
// second, which is taken as background: 5 ms windows (at least 32 samples),
// a window whose energy and its successor's both stand out, and in it the
// first sample clearly above the background's peaks. Stateless; any thread.
namespace ListenerTransientOnsetDetector {

// `samples` is mono, full scale ±1.0, 0.2...3.1 s long at `sampleRate`
// (8,000...192,000 Hz); anything else, or a sample that is not finite, throws
// invalidSamples. No acceptable onset throws signalNotFound; the first onset
// found is the answer, so a weak first one is not passed over for a later
// one. The cue only caps the confidence.
ListenerTransientDetection detect(std::span<const float> samples, double sampleRate,
                                  ListenerAcousticCue cue);

}  // namespace ListenerTransientOnsetDetector

}  // namespace quorvel
