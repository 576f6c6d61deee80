#pragma once

#include <string>

namespace quorvel {

// What a build says about itself.
struct HostBuildInfo {
    std::string appVersion = "development";
    std::string buildNumber = "development";
};

}  // namespace quorvel
