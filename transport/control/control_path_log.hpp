#pragma once

#include <memory>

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

}  // namespace quorvel
