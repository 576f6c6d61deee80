#include "transport/control/control_path_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <string>

namespace quorvel {

std::shared_ptr<spdlog::logger> makeControlPathLog() {
    // Not registered with spdlog: the owner passes it on, nobody looks it up.
    auto log = std::make_shared<spdlog::logger>("app.quorvel.transport",
                                                std::make_shared<spdlog::sinks::stderr_sink_mt>());
    log->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [control-path] %v");
    return log;
}

void logControlPathWaiting(spdlog::logger& log, std::string_view category) {
    // Put together here and logged as it stands: spdlog's formatting would
    // compile the whole of fmt's formatter into this file for two words.
    std::string line = "Control path waiting · category=";
    line += category;
    line += " · reason=none";
    log.info(spdlog::string_view_t(line));
}

}  // namespace quorvel
