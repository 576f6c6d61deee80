#pragma once

#include <string_view>

namespace quorvel {

// Where the host's settings file lives under the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config): quorvel/defaults.json.
inline constexpr std::string_view kUserDefaultsFolderName = "quorvel";
inline constexpr std::string_view kUserDefaultsFileName = "defaults.json";

}  // namespace quorvel
