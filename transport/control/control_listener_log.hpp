#pragma once

#include <memory>

namespace spdlog {
class logger;
}

namespace quorvel {

// The control listener's log: subsystem "app.quorvel.transport", category
// "listener", on standard error, where a listener given none writes.
std::shared_ptr<spdlog::logger> makeListenerLog();

// The one line a listener writes there: the process ran out of file
// descriptors, and accepting goes on after the waits of AcceptRetryBackoff.
void logAcceptDescriptorShortage(spdlog::logger& log);

}  // namespace quorvel
