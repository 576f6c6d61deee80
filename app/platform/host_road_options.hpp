#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// The two options every host (windowed or headless) takes to be pointed at
// a road of its own, as the tests and demos do with the simulated receiver:
// the USB multiplexing service's socket (a simulated cable) and the port a
// typed address is dialed at (the receiver's default port otherwise).
struct HostRoadOptions {
    std::optional<std::string> usbmuxSocket;
    std::optional<std::uint16_t> typedAddressPort;

    // Reads argv[index] when it is one of the two options, and its value
    // (advancing `index` over it); true when it was. A missing or bad value
    // is said in `problem`.
    bool take(int argc, char** argv, int& index, std::string& problem);
};

}  // namespace quorvel
