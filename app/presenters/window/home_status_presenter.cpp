/*
 * Copies the model's status texts and readiness checks into display values, choosing a symbol for
 * each check's level. Rows keep the order of the checks and passed ones are listed too.
 */
#include "app/presenters/window/home_status_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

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
    // Reached only for a value outside the four levels; the caller then gets an empty symbol.
    return {};
}

HomeStatusAreaPresentation presentHomeStatusArea(const HostWindowSnapshot& snapshot) {
    HomeStatusAreaPresentation out;
    out.statusMessage = snapshot.state.statusMessage;
    out.permissionGuidance = snapshot.state.permissionGuidance;
    out.isReady = snapshot.readiness.isReady();
    for (const auto& check : snapshot.readiness.checks) {
        // The key comes from the check's id, so two checks sharing an id would produce rows with
        // equal keys.
        out.readinessRows.push_back({std::string(caseName(check.id)),
                                     std::string(readinessLevelSymbol(check.level)), check.level,
                                     check.title, check.detail});
    }
    return out;
}

}  // namespace quorvel
