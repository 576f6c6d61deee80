#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// Stamps captured fragments with the host uptime of their first frame.
//
// A sound card's crystal is never the host's clock: counting frames from a
// first stamp drifts by its error (100 ppm is 60 ms in ten minutes), and a
// per-fragment reading of now − latency jitters by the scheduler's whims. So
// each stamp is the frame-count prediction from the previous one, pulled
// towards the measured now − latency − queued by a smoothed correction whose
// slew is bounded; measurements that stay far from the prediction (a hole,
// an overrun, a server restart) re-anchor on the latest one, while a single
// wild reading is ignored. Plain value; the
// capture queue owns it.
class ProgramAudioCaptureClock {
public:
    struct Parameters {
        // Weight of each new measurement in the smoothed correction.
        double smoothing = 1.0 / 64.0;
        // Largest correction per fragment, as a share of its duration.
        double maximumSlewRatio = 1e-3;
        // Measurements this far from the prediction, this many in a row,
        // re-anchor; fewer are outliers and are ignored.
        std::uint64_t reanchorThresholdNanoseconds = 20'000'000;
        int reanchorAfterReadings = 3;
    };

    ProgramAudioCaptureClock() = default;
    explicit ProgramAudioCaptureClock(Parameters parameters) : parameters_(parameters) {}

    // The stamp of a fragment of `frameCount` frames read at `now`, when the
    // source reports `sourceLatencyNanoseconds` and `queuedFrames` frames
    // (this fragment's included) wait in the stream's buffer.
    std::uint64_t stamp(std::uint64_t nowNanoseconds, std::uint64_t sourceLatencyNanoseconds,
                        std::int64_t queuedFrames, std::int64_t frameCount,
                        double sampleRate = 48000);
    void reset();

    std::uint64_t reanchorCount() const { return reanchorCount_; }

private:
    Parameters parameters_;
    // The predicted stamp of the next fragment, in nanoseconds (double so
    // that frame durations never round away).
    std::optional<double> nextPrediction_;
    double smoothedError_ = 0;
    int farReadings_ = 0;
    std::uint64_t reanchorCount_ = 0;
};

}  // namespace quorvel
