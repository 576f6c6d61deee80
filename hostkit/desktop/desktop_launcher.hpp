#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>
#include <vector>

namespace quorvel {

// Starts a desktop program for the user (the keyring manager, say), detached
// from the host: it outlives the host, reads and writes nothing of the
// host's, and is reaped when it ends. The program and its arguments are
// fixed by the caller and never pass through a shell. Any thread.
class DesktopLauncher {
public:
    struct Launch {
        pid_t pid = -1;
        // Why the program could not be started (ENOENT: not on PATH).
        std::error_code error;
    };

    virtual ~DesktopLauncher() = default;
    // `argv[0]` is looked up on PATH.
    virtual Launch launch(const std::vector<std::string>& argv) = 0;
};

}  // namespace quorvel
