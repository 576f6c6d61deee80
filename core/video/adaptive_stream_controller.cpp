/*
 * Adapts a stream's bitrate, frame rate and scale to each sample of statistics, in one tuning that
 * update changes and returns. An update first settles the applied resource pressure, then follows
 * startup grace, encoder drops or receiver health, and last caps the tuning by pressure. The caps
 * overwrite the tuning, so once pressure falls the stream climbs back through the recovery steps.
 * A separate gate reports a run of critical samples. Runs are counted in calls, not in time.
 */
#include "core/video/adaptive_stream_controller.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kLatencyThresholdMilliseconds = 35;
constexpr std::int64_t kHealthySamplesPerRecovery = 5;

std::int64_t truncated(double value) {
    return static_cast<std::int64_t>(std::trunc(value));
}
std::int64_t rounded(double value) {
    return static_cast<std::int64_t>(std::round(value));
}

}  // namespace

// The frame-rate floor is at least 15 but not above the stream's own rate: a minimum of 10 becomes
// 15 for a 60 fps stream and 12 for a 12 fps one.
AdaptiveStreamController::AdaptiveStreamController(std::int64_t initialBitrate,
                                                   std::int64_t minimumBitrate,
                                                   std::int64_t maximumBitrate,
                                                   std::int64_t minimumFramesPerSecond,
                                                   std::int64_t framesPerSecond,
                                                   std::int64_t startupGraceSamples)
    : minimumBitrate_(minimumBitrate),
      maximumBitrate_(maximumBitrate),
      minimumFramesPerSecond_(
          std::min(std::max<std::int64_t>(minimumFramesPerSecond, 15), framesPerSecond)),
      maximumFramesPerSecond_(framesPerSecond),
      startupGraceSamplesRemaining_(std::max<std::int64_t>(0, startupGraceSamples)) {
    tuning_.targetBitrate = std::min(std::max(initialBitrate, minimumBitrate_), maximumBitrate_);
    tuning_.framesPerSecond = maximumFramesPerSecond_;
}

StreamTuning AdaptiveStreamController::update(const ReceiverStatistics& statistics,
                                              const StreamResourceState& hostResourceState,
                                              const EncoderLoad& encoderLoad) {
    // Runs before the branches, so pressure counts during startup grace too.
    applyPressureHysteresis(statistics.resourceState.combined(hostResourceState).pressure());

    // The encoder's counts are put into the receiver's form so that frameDropHealth judges both by
    // one rule.
    ReceiverStatistics encoder;
    encoder.framesDropped = encoderLoad.framesDropped;
    encoder.framesEnqueued = encoderLoad.framesEncoded;
    if (startupGraceSamplesRemaining_ >= 1) {
        --startupGraceSamplesRemaining_;
        // Grace samples clear both runs, so recovery and latency counting start from zero
        // afterwards.
        healthySamples_ = 0;
        highLatencySamples_ = 0;
        tuning_.shouldForceKeyFrame = false;
    } else if (frameDropHealth(encoder, tuning_.framesPerSecond) == FrameDropHealth::unhealthy) {
        healthySamples_ = 0;
        // Encoder drops lower the frame rate or scale and leave the bitrate to the pressure caps.
        // The receiver's drops, losses and latency are not examined for this sample.
        reduceFramesOrScale();
        // The dropped frames never reached the encoder: no reference is lost.
        tuning_.shouldForceKeyFrame = false;
    } else {
        const FrameDropHealth health = frameDropHealth(statistics, tuning_.framesPerSecond);
        bool reduces = false;
        if (statistics.roundTripMilliseconds > kLatencyThresholdMilliseconds) {
            // The count stops at the threshold, so further samples above 35 ms that get here each
            // reduce again, until one at or below 35 ms clears it.
            highLatencySamples_ = std::min(highLatencySamples_ + 1, kHighLatencySampleThreshold);
            reduces = highLatencySamples_ == kHighLatencySampleThreshold;
        } else {
            highLatencySamples_ = 0;
        }
        if (!reduces) {
            // These signs act at once, without a run. Two lost packets, a queue depth of 1 and 14
            // ms of decoding are still accepted.
            reduces = statistics.packetsLost > 2 || health == FrameDropHealth::unhealthy ||
                      statistics.renderQueueDepth > 1 || statistics.decodeMilliseconds > 14;
        }
        if (reduces) {
            reduce(health);
        } else {
            ++healthySamples_;
            tuning_.shouldForceKeyFrame = false;
            // Every reduction clears the count, so a recovery step takes five healthy samples in a
            // row.
            if (healthySamples_ >= kHealthySamplesPerRecovery) {
                recoverOneStep();
                healthySamples_ = 0;
            }
        }
    }

    // Comes last so that a recovery step cannot lift the returned tuning above the caps.
    applyPressureCaps();
    tuning_.resourcePressure = appliedResourcePressure_;
    return tuning_;
}

void AdaptiveStreamController::reduce(FrameDropHealth health) {
    healthySamples_ = 0;
    // With a minimum of 700,000, a bitrate of 1,000,000 drops to 800,000. The next cut gives
    // 640,000, which is held at 700,000, and the frame rate or scale is lowered in the same call.
    const std::int64_t lowered = truncated(static_cast<double>(tuning_.targetBitrate) * 0.8);
    tuning_.targetBitrate = std::max(minimumBitrate_, lowered);
    if (lowered <= minimumBitrate_) reduceFramesOrScale();
    // Packet loss, latency or queue depth alone does not request a key frame.
    tuning_.shouldForceKeyFrame = health == FrameDropHealth::unhealthy;
}

void AdaptiveStreamController::reduceFramesOrScale() {
    // Scale is touched only once the frame rate is at its floor. From 60 fps with a floor of 30,
    // the steps are 48, 38 and 30, then the scale falls by 0.125 at a time to 0.5.
    if (minimumFramesPerSecond_ >= tuning_.framesPerSecond) {
        tuning_.scale = std::max(tuning_.scale - 0.125, 0.5);
    } else {
        tuning_.framesPerSecond = std::max(
            minimumFramesPerSecond_, rounded(static_cast<double>(tuning_.framesPerSecond) * 0.8));
    }
}

void AdaptiveStreamController::recoverOneStep() {
    // Recovery runs in the reverse order of reduction, one kind per call: scale first, then frame
    // rate, then bitrate.
    if (tuning_.scale < 1.0) {
        tuning_.scale = std::min(tuning_.scale + 0.125, 1.0);
    } else if (tuning_.framesPerSecond < maximumFramesPerSecond_) {
        // The step of 6 helps low rates: 20 fps rises to 26 rather than 24, while 40 rises to 48.
        const std::int64_t raised =
            std::max(tuning_.framesPerSecond + 6,
                     rounded(static_cast<double>(tuning_.framesPerSecond) * 1.2));
        tuning_.framesPerSecond = std::min(raised, maximumFramesPerSecond_);
    } else {
        tuning_.targetBitrate =
            std::min(maximumBitrate_, truncated(static_cast<double>(tuning_.targetBitrate) * 1.08));
    }
}

void AdaptiveStreamController::applyPressureHysteresis(StreamResourcePressure samplePressure) {
    // Higher pressure applies on the first sample, however many levels it jumps.
    if (samplePressure > appliedResourcePressure_) {
        appliedResourcePressure_ = samplePressure;
        resourceRecoverySamples_ = 0;
    } else if (samplePressure < appliedResourcePressure_) {
        // Lower pressure needs a full run of lower samples for each single level down. A sample
        // equal to the applied level starts the run again.
        if (++resourceRecoverySamples_ >= kResourceRecoverySampleThreshold) {
            resourceRecoverySamples_ = 0;
            const int lowered = std::min(std::max(static_cast<int>(appliedResourcePressure_) - 1,
                                                  static_cast<int>(samplePressure)),
                                         3);
            appliedResourcePressure_ = static_cast<StreamResourcePressure>(lowered);
        }
    } else {
        resourceRecoverySamples_ = 0;
    }
}

void AdaptiveStreamController::applyPressureCaps() {
    // A cap of 24 with a floor of 30 becomes 30, so pressure does not push the rate below the
    // stream's floor.
    auto floorCap = [&](std::int64_t rate) {
        return std::min(std::max(minimumFramesPerSecond_, rate), maximumFramesPerSecond_);
    };
    std::int64_t rateCap = maximumFramesPerSecond_;
    double scaleCap = 1.0;
    double bitrateFactor = 1.0;
    switch (appliedResourcePressure_) {
        case StreamResourcePressure::normal:
            break;
        case StreamResourcePressure::constrained:
            // With a floor of 15, a 120 fps stream is capped at 60 and a 60 fps stream at 45.
            rateCap = maximumFramesPerSecond_ > 60 ? 60 : floorCap(45);
            bitrateFactor = 0.85;
            break;
        case StreamResourcePressure::serious:
            rateCap = floorCap(30);
            scaleCap = 0.875;
            bitrateFactor = 0.65;
            break;
        case StreamResourcePressure::critical:
            rateCap = floorCap(24);
            scaleCap = 0.625;
            bitrateFactor = 0.45;
            break;
    }
    tuning_.framesPerSecond = std::min(rateCap, tuning_.framesPerSecond);
    tuning_.scale = std::min(scaleCap, tuning_.scale);
    // The factor applies to the configured maximum, not the current target, so repeated calls at
    // one level do not compound. At 0.65, a maximum of 8,000,000 gives 5,200,000.
    const std::int64_t bitrateCap =
        std::max(minimumBitrate_, rounded(bitrateFactor * static_cast<double>(maximumBitrate_)));
    tuning_.targetBitrate = std::min(bitrateCap, tuning_.targetBitrate);
}

FrameDropHealth AdaptiveStreamController::frameDropHealth(const ReceiverStatistics& statistics,
                                                          std::int64_t framesPerSecond) {
    const std::uint64_t dropped = statistics.framesDropped;
    const std::uint64_t enqueued = statistics.framesEnqueued;
    if (dropped == 0) return FrameDropHealth::clean;
    // Under 20 enqueued frames the count decides instead of the ratio: one drop is tolerable, two
    // are not.
    if (enqueued < 20)
        return dropped == 1 ? FrameDropHealth::tolerable : FrameDropHealth::unhealthy;
    const double rate = framesPerSecond >= 2 ? static_cast<double>(framesPerSecond) : 1.0;
    // At 60 fps, 57 enqueued and 3 dropped frames are tolerable, with 0.95 seconds of frames and a
    // drop share of 0.05. With 40 enqueued, the 0.67 seconds fall short and the result is
    // unhealthy.
    const bool steady = static_cast<double>(enqueued) / rate >= 0.85;
    const bool rare = static_cast<double>(dropped) /
                          (static_cast<double>(dropped) + static_cast<double>(enqueued)) <=
                      0.06;
    return steady && rare && dropped < 4 ? FrameDropHealth::tolerable : FrameDropHealth::unhealthy;
}

// A limit below 1 is raised to 1, so at least one critical sample is needed.
SustainedCriticalThermalGate::SustainedCriticalThermalGate(std::int64_t criticalSampleLimit)
    : criticalSampleLimit_(std::max<std::int64_t>(1, criticalSampleLimit)) {}

bool SustainedCriticalThermalGate::update(StreamResourcePressure pressure) {
    if (pressure != StreamResourcePressure::critical) {
        criticalSampleCount_ = 0;
        return false;
    }
    // The count stops at the limit, so it cannot overflow. With a limit of 3, four critical
    // samples return false, false, true, true.
    criticalSampleCount_ = std::min(criticalSampleCount_ + 1, criticalSampleLimit_);
    return criticalSampleCount_ >= criticalSampleLimit_;
}

}  // namespace quorvel
