#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/host_road_options.hpp"

namespace quorvel {

// What the command line asks for.
struct HeadlessHostOptions {
    bool headless = false;
    bool showHelp = false;
    std::vector<std::string> unknownArguments;
    // The USB multiplexing service's socket, the port typed addresses are
    // dialed at, and the command socket ($XDG_RUNTIME_DIR/quorvel-host.sock
    // by default).
    HostRoadOptions road;
    // A command verb and its arguments, forwarded to the running host.
    std::vector<std::string> command;
    std::string problem;

    static HeadlessHostOptions parse(int argc, char** argv);
};

// The host without a window: creates the model and the shell's delegate on an
// Asio main loop run by the calling thread, starts the host services, serves
// the command socket, prints every new status line to `out`, and on SIGINT
// or SIGTERM stops the services in order before it returns. While a host of
// either kind answers on the socket, it says so and exits with status 1,
// leaving that host as it is. Returns the process exit status.
int runHeadlessHost(const HeadlessHostOptions& options, std::ostream& out, std::ostream& err);

// The options and every verb of the command channel, one line each.
void writeHeadlessHelp(std::ostream& out);

// Sends the options' command to the running host and prints its reply;
// returns 2 for a verb the channel does not know or no socket to send to, 1
// when no host answered or the host refused the command.
int forwardHostCommand(const HeadlessHostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quorvel
