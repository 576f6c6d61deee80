/*
 * Ties each tunnel request to its later completion through a random token, so that a completion
 * overtaken by a newer attempt is turned away.
 */
#include "transport/usb/usb_control_connection_gate.hpp"

#include <algorithm>

namespace quorvel {

Uuid USBControlConnectionGate::begin(const USBMuxDevice& device) {
    const Uuid token = Uuid::random();
    currentAttempt = Attempt{token, device};
    return token;
}

bool USBControlConnectionGate::shouldAccept(const Uuid& token, const USBMuxDevice& device,
                                            bool isRunning, bool allowsUSB,
                                            const std::vector<USBMuxDevice>& devices) {
    if (!isRunning || !allowsUSB) return false;
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) return false;
    // With A begun and then B, A's completion fails here and leaves B's attempt in place to be
    // accepted.
    if (currentAttempt != Attempt{token, device}) return false;
    currentAttempt.reset();
    return true;
}

}  // namespace quorvel
