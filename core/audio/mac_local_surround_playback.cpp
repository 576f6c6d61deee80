/*
 * Checks the local channel's configuration, folds stereo PCM into its one signal and steers the
 * stream rate to hold it on time. Folding keeps no state but the caller's fade counter. The rate
 * follower carries its smoothed error, integral and last reading time from one update to the next,
 * so its readings must come in time order to have full effect.
 */
#include "core/audio/mac_local_surround_playback.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel {
namespace {

using E = MacLocalSurroundPlaybackErrorCase;

[[noreturn]] void invalid() {
    throw MacLocalSurroundPlaybackError(E::invalidConfiguration);
}

// The loop's gains, per second of error and per second squared: a damped
// loop that settles within tens of seconds, slow enough that the jitter of
// the server's timing reports does not reach the pitch.
constexpr double kProportional = 0.5;
constexpr double kIntegral = 0.05;
constexpr double kSmoothingSeconds = 0.2;

}  // namespace

void MacLocalSurroundPlaybackConfiguration::validate() const {
    if (sessionID.isZero()) invalid();
    if (!std::isfinite(volume) || volume < 0 || volume > 1) invalid();
    if (expectedOutputDeviceID == 0) invalid();
    if (!std::isfinite(sampleRate) || std::fabs(sampleRate - 48000.0) >= 1) invalid();
    const auto [left, right] = stereoCoefficients(channelRole);
    if (channelMix.leftGain != left || channelMix.rightGain != right) invalid();
    try {
        channelMix.validate();
    } catch (...) {
        // Whatever the mix's own check throws is reported as invalidConfiguration, the one error
        // validate promises.
        invalid();
    }
}

void foldIntoLocalChannel(ByteView pcm, std::int64_t frameCount, float leftGain, float rightGain,
                          std::int64_t& fadeRemaining, std::span<float> out) {
    constexpr std::int64_t fade = MacLocalSurroundPlaybackLimits::startupFadeFrames;
    const std::uint8_t* bytes = pcm.data();
    for (std::int64_t i = 0; i < frameCount; ++i) {
        float gain = 1.0f;
        if (fadeRemaining >= 1) {
            // Rises from 0 with 1440 frames remaining, through 0.5 at 720, to 1439/1440 at the
            // last. The counter must not start above 1440, or the gain turns negative.
            gain = static_cast<float>(fade - fadeRemaining) / static_cast<float>(fade);
            --fadeRemaining;
        }
        std::int16_t left;
        std::int16_t right;
        std::memcpy(&left, bytes + i * 4, 2);
        std::memcpy(&right, bytes + i * 4 + 2, 2);
        float mix = (static_cast<float>(left) / 32767.0f) * leftGain +
                    (static_cast<float>(right) / 32767.0f) * rightGain;
        // Two loud channels can sum beyond full scale, and -32768 / 32767 already lies below -1.
        // The negated test also turns NaN into -1.
        if (mix > 1.0f) {
            mix = 1.0f;
        } else if (!(mix > -1.0f)) {
            mix = -1.0f;
        }
        out[static_cast<std::size_t>(i) * 2] = gain * mix;
        out[static_cast<std::size_t>(i) * 2 + 1] = gain * mix;
    }
}

std::uint32_t MacLocalPlaybackRateFollower::update(std::int64_t latenessNanoseconds,
                                                   std::uint64_t at) {
    const double error = static_cast<double>(latenessNanoseconds) * 1e-9;
    double elapsed = 0;
    // A first or non-advancing reading counts as no elapsed time and so leaves the integral alone.
    // The 0.5 s cap keeps one reading after a long gap from weighing too much.
    if (hasLast_ && at > lastAt_) elapsed = std::min(static_cast<double>(at - lastAt_) * 1e-9, 0.5);
    if (!hasLast_) {
        smoothed_ = error;
    } else {
        // The weight follows the elapsed time, so uneven chunk spacing smooths alike: after 0.2 s
        // about 63% of the difference is taken up.
        smoothed_ += (1.0 - std::exp(-elapsed / kSmoothingSeconds)) * (error - smoothed_);
    }
    hasLast_ = true;
    lastAt_ = at;
    constexpr double limit = MacLocalSurroundPlaybackLimits::maximumRateCorrection;
    // Bounding the integral at ±0.02 keeps its term within the correction limit, so a long error
    // cannot wind it up further.
    integral_ = std::clamp(integral_ + smoothed_ * elapsed, -limit / kIntegral, limit / kIntegral);
    // A first reading 1 ms late gives 0.5 × 0.001 = 0.0005, so 48000 becomes 48024 and frames are
    // used up faster to catch up.
    correction_ = std::clamp(kProportional * smoothed_ + kIntegral * integral_, -limit, limit);
    rate_ = static_cast<std::uint32_t>(std::lround(nominal_ * (1.0 + correction_)));
    return rate_;
}

// The integral and current rate stay; the next update seeds the smoothed error from its own
// reading.
void MacLocalPlaybackRateFollower::forgetOffset() {
    smoothed_ = 0;
    hasLast_ = false;
}

}  // namespace quorvel
