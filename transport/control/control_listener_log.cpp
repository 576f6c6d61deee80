#include "transport/control/control_listener_log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <string>

#include "core/runtime/accept_retry_backoff.hpp"

namespace quorvel {

std::shared_ptr<spdlog::logger> makeListenerLog() {
    // Not registered with spdlog: the listener keeps it, nobody looks it up.
    auto log = std::make_shared<spdlog::logger>("app.quorvel.transport",
                                                std::make_shared<spdlog::sinks::stderr_sink_mt>());
    log->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [listener] %v");
    return log;
}

void logAcceptDescriptorShortage(spdlog::logger& log) {
    // Put together here and logged as it stands: spdlog's formatting would
    // compile the whole of fmt's formatter into this file for two numbers.
    const std::string line = "out of file descriptors; accepting again with waits from " +
                             std::to_string(AcceptRetryBackoff::kFirstDelay.count()) + " ms to " +
                             std::to_string(AcceptRetryBackoff::kLongestDelay.count()) + " ms";
    log.warn(spdlog::string_view_t(line));
}

}  // namespace quorvel
