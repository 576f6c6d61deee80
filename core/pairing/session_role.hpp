#pragma once

#include <optional>
#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// Which end of a pairing a payload or proof belongs to. Coded as the JSON
// string "host" or "receiver".
enum class SessionRole { host, receiver };

QUORVEL_ENUM_NAMES(SessionRole, "host", "receiver");

inline std::string_view rawValue(SessionRole role) {
    return caseName(role);
}
inline std::optional<SessionRole> sessionRoleFromRawValue(std::string_view raw) {
    return caseFromName<SessionRole>(raw);
}
inline SessionRole peerRole(SessionRole role) {
    return role == SessionRole::host ? SessionRole::receiver : SessionRole::host;
}

}  // namespace quorvel
