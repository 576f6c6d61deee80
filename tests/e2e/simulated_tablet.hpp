#pragma once

#include "tools/receiver-sim/video/simulated_video_receiver.hpp"

namespace quorvel::test {

// The simulated receiver as a large HEVC tablet of the video key's pairing.
inline SimulatedVideoReceiver::Options simulatedTablet(std::uint8_t idByte,
                                                       const SymmetricKey& videoKey) {
    SimulatedVideoReceiver::Options options;
    options.receiver = DeviceID{Uuid({idByte, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})};
    options.videoKey = videoKey;
    options.capabilities.nativeWidth = 2732;
    options.capabilities.nativeHeight = 2048;
    options.capabilities.maximumRefreshRate = 120;
    options.capabilities.supportsHEVC = true;
    return options;
}

}  // namespace quorvel::test
