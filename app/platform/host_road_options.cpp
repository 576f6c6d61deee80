/*
 * Parses the host's socket and port options and works out default paths from the environment. The
 * caller offers take() one argument at a time, and commandSocketPath() later applies the fallback
 * when no socket was given.
 */
#include "app/platform/host_road_options.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvel {

bool HostRoadOptions::take(int argc, char** argv, int& index, std::string& problem) {
    const std::string_view argument = argv[index];
    if (argument != "--usbmux-socket" && argument != "--typed-address-port" &&
        argument != "--command-socket") {
        return false;
    }
    // The option is still reported as taken, so callers must look at the problem text and not only
    // at the result.
    if (index + 1 >= argc) {
        problem = std::string(argument) + " needs a value";
        return true;
    }
    const std::string value = argv[++index];
    if (argument == "--usbmux-socket") {
        usbmuxSocket = value;
        return true;
    }
    if (argument == "--command-socket") {
        commandSocket = value;
        return true;
    }
    // The whole value must be a number: "80x" stops at the x and is refused, as are an empty
    // value, 0 and 65536.
    char* end = nullptr;
    const long port = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || port < 1 || port > 65535) {
        problem = "--typed-address-port needs a port from 1 to 65535";
    } else {
        typedAddressPort = static_cast<std::uint16_t>(port);
    }
    return true;
}

std::optional<std::string> HostRoadOptions::commandSocketPath() const {
    if (commandSocket) return commandSocket;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return std::nullopt;
    return std::string(runtime) + "/" + std::string(kCommandSocketName);
}

std::filesystem::path hostHomeFolder() {
    // A relative HOME is passed over, so the account's entry is asked instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
    if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir) {
        return account->pw_dir;
    }
    return std::filesystem::current_path();
}

}  // namespace quorvel
