#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/listener/listener_localization_messages.hpp"
#include "core/support/json_fwd.hpp"

// Which cue, a hand clap or a spoken plosive, works better for one set of
// receivers: each attempt is summarised and scored, and the score is folded
// into one weighted score per cue. Plain values; every operation returns a
// new value; any thread.

namespace quorvel {

// How many of the expected microphones caught the cue and how clean the
// weakest catch was. Either all four statistics are present with at least
// one catch, or none is and nothing was caught.
struct ListenerCueTrialSummary {
    ListenerAcousticCue cue = ListenerAcousticCue::handClap;
    std::int64_t expectedMicrophoneCount = 0;
    std::int64_t successfulObservationCount = 0;
    std::optional<double> minimumSignalToNoiseRatioDB;
    std::optional<double> minimumOnsetConfidence;
    std::optional<double> minimumClockConfidence;
    std::optional<double> maximumPeakDBFS;

    // Checks each observation (its own error, then duplicateParticipant for
    // a microphone reported twice), then the summary built from them.
    static ListenerCueTrialSummary make(ListenerAcousticCue cue,
                                        std::int64_t expectedMicrophoneCount,
                                        std::span<const ListenerArrivalObservation> observations);

    // Throws ListenerAcousticLocalizationError: invalidParticipantCount for
    // counts out of range, invalidObservation for statistics that break the
    // rule above or their ranges.
    void validate() const;
    // 0...1 for a valid summary; does not check it.
    double score() const;

    bool operator==(const ListenerCueTrialSummary&) const = default;
};

struct ListenerCuePerformance {
    ListenerAcousticCue cue = ListenerAcousticCue::handClap;
    // At most 10,000 after any update.
    std::int64_t trialCount = 0;
    double exponentiallyWeightedScore = 0;

    bool operator==(const ListenerCuePerformance&) const = default;
};

// One performance per cue, "handClap" before "spokenPlosive". A profile
// read from storage is used as it is: nothing in it is range-checked.
struct ListenerAdaptiveCueProfile {
    std::vector<ListenerCuePerformance> performances;

    // The first performance of `cue`, if any.
    std::optional<ListenerCuePerformance> performance(ListenerAcousticCue cue) const;
    // The profile with `summary` folded in; throws the summary's check error
    // and then changes nothing.
    ListenerAdaptiveCueProfile recording(const ListenerCueTrialSummary& summary) const;
    // A new set of devices tries the plosive, then the clap once; after that
    // the plosive, unless the clap leads by more than 0.03.
    ListenerAcousticCue recommendedCue() const;

    bool operator==(const ListenerAdaptiveCueProfile&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerCueTrialSummary);
QUORVEL_JSON_DECLARE(ListenerCuePerformance);
QUORVEL_JSON_DECLARE(ListenerAdaptiveCueProfile);

}  // namespace quorvel
