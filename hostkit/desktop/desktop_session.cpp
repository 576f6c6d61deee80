/*
 * Matches a name against whole entries of a colon-separated list, case-sensitively: "GNOME" is
 * found in "ubuntu:GNOME", "gnome" is not.
 */
#include "hostkit/desktop/desktop_session.hpp"

namespace quorvel {

bool DesktopSession::isDesktop(std::string_view name) const {
    std::string_view rest = currentDesktop;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == name) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace quorvel
