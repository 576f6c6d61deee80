#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// What the command line asks for.
struct HeadlessHostOptions {
    bool headless = false;
    bool showHelp = false;
    std::vector<std::string> unknownArguments;

    static HeadlessHostOptions parse(int argc, char** argv);
};

// The host without a window: creates the model and the shell's delegate on an
// Asio main loop run by the calling thread, starts the host services, prints
// every new status line to `out`, and on SIGINT or SIGTERM stops the services
// in order before it returns. Returns the process exit status.
int runHeadlessHost(std::ostream& out, std::ostream& err);

}  // namespace quorvel
