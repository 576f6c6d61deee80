/*
 * Turns read times into steady stamps by weighing each measurement against the time predicted from
 * the previous fragment. Fragments must be stamped in capture order, since every call leaves the
 * prediction for the next.
 */
#include "core/audio/program_audio_capture_clock.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

std::uint64_t ProgramAudioCaptureClock::stamp(std::uint64_t now, std::uint64_t sourceLatency,
                                              std::int64_t queuedFrames, std::int64_t frameCount,
                                              double sampleRate) {
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    // Queued frames were captured before now: 480 of them at 48000 Hz move the measurement back by
    // 10 ms.
    const double queued = static_cast<double>(std::max<std::int64_t>(queuedFrames, 0)) * 1e9 / rate;
    const double measured =
        std::max(static_cast<double>(now) - static_cast<double>(sourceLatency) - queued, 0.0);
    const double duration = static_cast<double>(std::max<std::int64_t>(frameCount, 0)) * 1e9 / rate;

    double stamped = measured;
    const bool far =
        nextPrediction_ && std::fabs(measured - *nextPrediction_) >
                               static_cast<double>(parameters_.reanchorThresholdNanoseconds);
    // One wild reading (a late wake-up, a burst) is ignored; a jump that
    // holds for a few fragments in a row is real and re-anchors.
    farReadings_ = far ? farReadings_ + 1 : 0;
    if (!nextPrediction_ || farReadings_ >= parameters_.reanchorAfterReadings) {
        if (nextPrediction_) ++reanchorCount_;
        smoothedError_ = 0;
        farReadings_ = 0;
    } else if (far) {
        stamped = *nextPrediction_;
    } else {
        // With the defaults, a first error of 6.4 ms adds 0.1 ms to smoothedError_, but a 10 ms
        // fragment may shift by only 0.01 ms. The remaining 0.09 ms carries over to later
        // fragments.
        smoothedError_ += parameters_.smoothing * ((measured - *nextPrediction_) - smoothedError_);
        const double bound = duration * parameters_.maximumSlewRatio;
        const double correction = std::clamp(smoothedError_, -bound, bound);
        smoothedError_ -= correction;
        stamped = *nextPrediction_ + correction;
    }
    nextPrediction_ = stamped + duration;
    return static_cast<std::uint64_t>(std::llround(std::max(stamped, 0.0)));
}

// reanchorCount_ survives a reset, and the next stamp starts afresh without adding to it.
void ProgramAudioCaptureClock::reset() {
    nextPrediction_.reset();
    smoothedError_ = 0;
    farReadings_ = 0;
}

}  // namespace quorvel
