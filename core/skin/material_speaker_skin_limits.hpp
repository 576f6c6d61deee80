#pragma once

namespace quorvel::MaterialSpeakerSkinLimits {

// Every band gain lies within -maximumCutDB...+maximumBoostDB.
inline constexpr double maximumBoostDB = 3.0;
inline constexpr double maximumCutDB = 6.0;
// A confident room band this far below target is a null no boost can fill.
inline constexpr double deepNullDeviationDB = -8.0;
// A room already this far above target in a band takes less of a boost
// there, none at all from roomExcessFullDB on.
inline constexpr double roomExcessStartDB = 1.0;
inline constexpr double roomExcessFullDB = 7.0;
// The cross-fade of the DSP chain from one composition to the next.
inline constexpr int minimumTransitionMilliseconds = 300;
inline constexpr int maximumTransitionMilliseconds = 800;

}  // namespace quorvel::MaterialSpeakerSkinLimits
