#include "app/platform/host_road_options.hpp"

#include <cstdlib>
#include <string_view>

namespace quorvel {

bool HostRoadOptions::take(int argc, char** argv, int& index, std::string& problem) {
    const std::string_view argument = argv[index];
    if (argument != "--usbmux-socket" && argument != "--typed-address-port") return false;
    if (index + 1 >= argc) {
        problem = std::string(argument) + " needs a value";
        return true;
    }
    const std::string value = argv[++index];
    if (argument == "--usbmux-socket") {
        usbmuxSocket = value;
        return true;
    }
    char* end = nullptr;
    const long port = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || port < 1 || port > 65535) {
        problem = "--typed-address-port needs a port from 1 to 65535";
    } else {
        typedAddressPort = static_cast<std::uint16_t>(port);
    }
    return true;
}

}  // namespace quorvel
