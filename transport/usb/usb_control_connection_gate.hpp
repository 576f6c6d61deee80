#pragma once

#include <optional>
#include <vector>

#include "core/support/uuid.hpp"
#include "hostkit/usb/usbmux_device.hpp"

namespace quorvel {

// Lets only the latest USB control connection attempt count: the model
// begins an attempt before it asks for a tunnel and asks the gate when the
// completion arrives, by then the user may have started another attempt,
// stopped the host, changed the policy or pulled the cable. A plain value
// confined to the main actor.
struct USBControlConnectionGate {
    struct Attempt {
        Uuid token;
        USBMuxDevice device;
        bool operator==(const Attempt&) const = default;
    };

    std::optional<Attempt> currentAttempt;

    // A fresh random token, replacing any current attempt.
    Uuid begin(const USBMuxDevice& device);
    void reset() { currentAttempt.reset(); }
    // True at most once per attempt: the host runs, the policy allows USB,
    // the device is still listed (all three fields equal) and the attempt is
    // the current one, which is then cleared.
    bool shouldAccept(const Uuid& token, const USBMuxDevice& device, bool isRunning, bool allowsUSB,
                      const std::vector<USBMuxDevice>& devices);
};

}  // namespace quorvel
