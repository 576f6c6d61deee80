#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The options every host (windowed or headless) takes to be pointed at a
// road of its own, as the tests and demos do with the simulated receiver:
// the USB multiplexing service's socket (a simulated cable), the port a typed
// address is dialed at (the receiver's default port otherwise), and the
// command socket it serves.
struct HostRoadOptions {
    // The one command socket of a user session, in its runtime folder: the
    // host that runs there, windowed or headless, answers every verb on it,
    // and a second host of either kind finds it answered and leaves.
    static constexpr std::string_view kCommandSocketName = "quorvel-host.sock";

    std::optional<std::string> usbmuxSocket;
    std::optional<std::uint16_t> typedAddressPort;
    std::optional<std::string> commandSocket;

    // Reads argv[index] when it is one of the three options, and its value
    // (advancing `index` over it); true when it was. A missing or bad value
    // is said in `problem`.
    bool take(int argc, char** argv, int& index, std::string& problem);

    // --command-socket, else $XDG_RUNTIME_DIR/quorvel-host.sock; none without
    // either, for a folder that other users share is never used.
    std::optional<std::string> commandSocketPath() const;
};

// Where the diagnostics verb writes its report: $HOME, else the account's
// home, else the working folder.
std::filesystem::path hostHomeFolder();

}  // namespace quorvel
