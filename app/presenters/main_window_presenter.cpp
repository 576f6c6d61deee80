/*
 * Turns one host snapshot into the main window's status area: the texts and the ready flag pass
 * through, and each readiness check becomes one row, in the snapshot's order, with a symbol for
 * its level.
 */
#include "app/presenters/main_window_presenter.hpp"

namespace quorvel {

std::string_view readinessLevelSymbol(ConnectionReadinessLevel level) {
    switch (level) {
        case ConnectionReadinessLevel::passed:
            return "checkmark.circle.fill";
        case ConnectionReadinessLevel::information:
            return "info.circle.fill";
        case ConnectionReadinessLevel::attention:
            return "exclamationmark.triangle.fill";
        case ConnectionReadinessLevel::blocked:
            return "xmark.octagon.fill";
    }
    // The switch has no default, so compilers that warn about unhandled enum values can flag a new
    // level; until it has a case, its symbol is empty.
    return {};
}

MainWindowPresentation presentMainWindow(const HostShellSnapshot& model) {
    MainWindowPresentation out;
    out.statusMessage = model.statusMessage;
    out.permissionGuidance = model.permissionGuidance;
    out.isReady = model.readiness.isReady();
    for (const auto& check : model.readiness.checks) {
        out.readinessRows.push_back({std::string(caseName(check.id)),
                                     std::string(readinessLevelSymbol(check.level)), check.level,
                                     check.title, check.detail});
    }
    return out;
}

}  // namespace quorvel
