/*
 * Converts between volume, dial angle and percentage, and works out the result of a step or a mute
 * press. No state is kept here: the caller holds the current and the last audible volume and
 * passes them in.
 */
#include "core/skin/speaker_volume_control_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/bounds.hpp"

namespace quorvel::SpeakerVolumeControlGeometry {

double clampedVolume(double volume) {
    return unitClamped(volume);
}

double angleDegrees(double volume) {
    const double v = clampedVolume(volume);
    if (v <= 0) return minimumAngleDegrees;
    // A volume of 0.75 gives 0.75 * 270 - 135 = 67.5 degrees, and volume turns that back into
    // 0.75.
    return v * (maximumAngleDegrees - minimumAngleDegrees) + minimumAngleDegrees;
}

double volume(double angleDegrees) {
    if (std::isnan(angleDegrees) || angleDegrees <= minimumAngleDegrees) return 0;
    const double fraction = (std::min(angleDegrees, maximumAngleDegrees) - minimumAngleDegrees) /
                            (maximumAngleDegrees - minimumAngleDegrees);
    return std::clamp(fraction, 0.0, 1.0);
}

double steppedVolume(double volume, SpeakerVolumeStepDirection direction, double step) {
    const double by = std::isnan(step) || step < 0 ? 0.0 : step;
    // The step moves the volume as given: 2 stepped down is still full.
    const double from = std::isnan(volume) ? 0.0 : volume;
    return clampedVolume(direction == SpeakerVolumeStepDirection::increase ? from + by : from - by);
}

int percentage(double volume) {
    const double v = clampedVolume(volume);
    return v <= 0 ? 0 : static_cast<int>(std::lround(v * 100));
}

// A volume of 0.004 shows as 0 percent but is not muted, since it lies above the threshold.
bool isMuted(double volume) {
    return clampedVolume(volume) <= muteThreshold;
}

double toggledMuteVolume(double current, double lastAudible) {
    if (!isMuted(current)) return 0;
    // The remembered volume may itself be silent, and returning it would leave the button without
    // effect.
    const double remembered = clampedVolume(lastAudible);
    return remembered <= muteThreshold ? unmuteFallbackVolume : remembered;
}

}  // namespace quorvel::SpeakerVolumeControlGeometry
