#pragma once

#include <cstdint>

#include "core/support/uuid.hpp"

namespace quorvel {

// Numeric bounds of the control payloads. Bounds used in one place only are
// written where they are used.
namespace QuorvelProtocolLimits {
inline constexpr std::int64_t maximumDeviceNameUTF8ByteCount = 128;
inline constexpr std::int64_t minimumDisplayDimension = 320;
inline constexpr std::int64_t maximumDisplayDimension = 8192;
inline constexpr std::int64_t maximumDisplayPixelCount = 33554432;  // 8192 x 4096
inline constexpr std::int64_t minimumRefreshRate = 24;
inline constexpr std::int64_t maximumRefreshRate = 240;
inline constexpr std::int64_t minimumTargetBitrate = 500000;
inline constexpr std::int64_t maximumTargetBitrate = 100000000;
inline constexpr std::int64_t videoSessionTokenByteCount = 16;
inline constexpr std::int64_t audioSessionTokenByteCount = 16;
inline constexpr std::int64_t minimumInputGrantMilliseconds = 10000;
inline constexpr std::int64_t maximumInputGrantMilliseconds = 300000;
inline constexpr std::int64_t maximumTouchIdentifier = 15;
inline constexpr double maximumScrollDelta = 10000.0;
inline constexpr double maximumRelativePointerDelta = 2000.0;
inline constexpr std::int64_t minimumCalibrationRoundCount = 1;
inline constexpr std::int64_t maximumCalibrationRoundCount = 64;
inline constexpr std::int64_t maximumCalibrationCameraCount = 8;
inline constexpr std::int64_t maximumCalibrationDisplayCount = 5;
inline constexpr std::int64_t maximumCalibrationObservationCount = 5;
inline constexpr std::int64_t minimumCalibrationImageDimension = 64;
inline constexpr std::int64_t maximumCalibrationImageDimension = 32768;
inline constexpr std::int64_t maximumCalibrationImagePixelCount = 200000000;
}  // namespace QuorvelProtocolLimits

// The all-zero identifier stands for a missing one and is refused wherever an
// identifier is required.
inline constexpr Uuid kZeroIdentifier = Uuid::zero();

}  // namespace quorvel
