#pragma once

#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace quorvel {

// The transport's control-path log: subsystem "app.quorvel.transport",
// category "control-path", on standard error. A composition root makes it
// once for the process and hands it to every control connection it creates
// (ControlConnection::Options::pathLog); it only ever receives the two
// category words of a waiting stream.
std::shared_ptr<spdlog::logger> makeControlPathLog();

// The one line a control connection writes there: its stream waits, for a
// reason of the named category ("posix", "dns" or "unknown"). Kept here so
// that the connection's own file does not read the logging library.
void logControlPathWaiting(spdlog::logger& log, std::string_view category);

}  // namespace quorvel
