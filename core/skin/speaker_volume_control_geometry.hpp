#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// How a skinned speaker shows its own volume control.
enum class SpeakerVolumeControlStyle { rotaryDial, stepButtons, slider };

QUORVEL_ENUM_NAMES(SpeakerVolumeControlStyle, "rotaryDial", "stepButtons", "slider");

enum class SpeakerVolumeStepDirection { decrease, increase };

QUORVEL_ENUM_NAMES(SpeakerVolumeStepDirection, "decrease", "increase");

// The arithmetic behind the volume controls: volumes are 0...1, the dial
// sweeps 270 degrees from -135 (bottom left) through 0 (top) to +135. A
// volume that is not a number counts as 0 everywhere (silent and muted, the
// dial at its start), so a broken value can neither blast nor show a
// nonsense angle; +infinity counts as 1.
namespace SpeakerVolumeControlGeometry {

inline constexpr double minimumAngleDegrees = -135;
inline constexpr double maximumAngleDegrees = 135;
inline constexpr double stepSize = 0.05;
inline constexpr double unmuteFallbackVolume = 0.7;
inline constexpr double muteThreshold = 0.0005;

double clampedVolume(double volume);
double angleDegrees(double volume);
// An angle that is not a number counts as the start of the sweep.
double volume(double angleDegrees);
// A negative or NaN step counts as 0.
double steppedVolume(double volume, SpeakerVolumeStepDirection direction, double step = stepSize);
// Rounded half away from zero.
int percentage(double volume);
bool isMuted(double volume);
// The mute button: an audible volume mutes (0); otherwise the remembered
// volume comes back, or 0.7 when it is itself silent.
double toggledMuteVolume(double current, double lastAudible);

}  // namespace SpeakerVolumeControlGeometry

}  // namespace quorvel
