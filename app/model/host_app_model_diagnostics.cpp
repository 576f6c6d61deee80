/*
 * Turns the model's published state into readiness answers, permission steps and a diagnostic
 * report, and writes that report to disk as JSON. The readiness and permission queries are const:
 * they pack the current state and the display service's availability into a snapshot and leave the
 * verdict to the evaluator or planner. Building the report is not const, because it refreshes the
 * permissions before copying state into it. The export builds a fresh report, then moves it into
 * place through a temporary file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "app/model/host_app_model.hpp"

namespace quorvel {

ConnectionReadinessReport HostAppModel::connectionReadinessReport() const {
    LocalNetworkReadiness localNetwork = LocalNetworkReadiness::unknown;
    // A recorded denial is tested first, so it wins even while receivers are still listed or
    // connected. Without a denial, ready discovery, a discovered receiver or a connected session
    // counts as proof of access; with none of these the answer stays unknown.
    if (state_.localNetworkAccessDenied) {
        localNetwork = LocalNetworkReadiness::denied;
    } else if (state_.discoveryState == DiscoveryState::ready() ||
               !state_.discoveredReceivers.empty() || !state_.connectedDeviceSessions.empty()) {
        localNetwork = LocalNetworkReadiness::allowed;
    }
    auto count = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
    return ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, services_.displays.isRuntimeAvailable(),
        state_.screenCaptureAuthorized, state_.accessibilityAuthorized,
        state_.touchInputEnabled || state_.accessoryInputEnabled, localNetwork,
        allowsNetworkDiscovery(state_.connectionPolicy), allowsUSB(state_.connectionPolicy),
        count(state_.discoveredReceivers), count(state_.usbDevices), count(state_.trustedDevices),
        count(state_.connectedDeviceSessions)));
}

namespace {
// Both permission queries build their input here, so the next step and the completeness answer
// judge the same facts. The values are matched to the fields by position, so their order must
// follow the struct's declaration. Either input switch alone is enough to set the third value.
HostPermissionSetupSnapshot permissionSnapshot(const HostPublishedState& state,
                                               bool virtualDisplayAvailable) {
    return HostPermissionSetupSnapshot{virtualDisplayAvailable, state.screenCaptureAuthorized,
                                       state.touchInputEnabled || state.accessoryInputEnabled,
                                       state.accessibilityAuthorized,
                                       state.localNetworkAccessDenied};
}
}  // namespace

HostPermissionSetupStep HostAppModel::currentPermissionSetupStep() const {
    return HostPermissionSetupPlanner::nextStep(
        permissionSnapshot(state_, services_.displays.isRuntimeAvailable()));
}

bool HostAppModel::isConnectionSetupComplete() const {
    return HostPermissionSetupPlanner::isConnectionSetupComplete(
        permissionSnapshot(state_, services_.displays.isRuntimeAvailable()));
}

PrivacySafeDiagnosticReport HostAppModel::makePrivacySafeDiagnosticReport() {
    // Must come before the authorization flags are copied below, which would otherwise show the
    // last refresh. It can also publish state and update the guidance.
    refreshPermissions();
    PrivacySafeDiagnosticReport report;
    report.generatedAt = services_.clock.wallNow();
    report.appVersion =
        services_.build.appVersion.empty() ? "development" : services_.build.appVersion;
    report.buildNumber =
        services_.build.buildNumber.empty() ? "development" : services_.build.buildNumber;
    report.protocolVersion = protocolVersion;
    report.operatingSystem = operatingSystemVersionText();
    report.architecture = buildArchitecture();
    report.virtualDisplayCompatibilityCode = services_.displays.runtimeCompatibilityCode();
    // Derived from the code just stored, so the two fields cannot disagree: 0 gives true, any
    // other code false.
    report.virtualDisplayAvailable = report.virtualDisplayCompatibilityCode == 0;
    report.screenCaptureAuthorized = state_.screenCaptureAuthorized;
    report.accessibilityAuthorized = state_.accessibilityAuthorized;
    report.onlineDisplayCount = services_.displays.onlineDisplayCount();
    // Every connected receiver counts, whatever its roles: an audio-only or
    // sensor receiver has a session but no display row.
    std::set<DeviceID> connected;
    // The set merges both lists by device: sessions for A and B plus a display for A count as 2,
    // not 3.
    for (const auto& session : state_.connectedDeviceSessions) connected.insert(session.id);
    for (const auto& display : state_.connectedDisplays) connected.insert(display.id);
    report.connectedReceiverCount = static_cast<std::int64_t>(connected.size());
    report.trustedPeerCount = static_cast<std::int64_t>(state_.trustedDevices.size());
    report.connectionPolicy = std::string(caseName(state_.connectionPolicy));
    report.touchInputEnabled = state_.touchInputEnabled;
    report.accessoryInputEnabled = state_.accessoryInputEnabled;

    // The pointers refer into the published list, which must not change until the loop below is
    // done. Sorting them leaves the published order alone.
    std::vector<const ConnectedDisplaySummary*> rows;
    for (const auto& display : state_.connectedDisplays) rows.push_back(&display);
    std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
        // Equal layout orders fall back to the narrower pixel width; rows equal in both keep their
        // published order.
        if (a->layoutOrder != b->layoutOrder) return a->layoutOrder < b->layoutOrder;
        return a->mode.pixelWidth < b->mode.pixelWidth;
    });
    // Incremented before use, so displays are numbered from 1 in sorted order.
    std::int64_t index = 0;
    for (const auto* row : rows) {
        // Streams arrive with the video orchestration; until then none runs.
        report.displays.push_back(
            PrivacySafeDisplayDiagnostic{++index, row->mode.pixelWidth, row->mode.pixelHeight,
                                         row->mode.refreshRate, row->mode.logicalScale, false});
    }
    return report;
}

std::optional<std::filesystem::path> HostAppModel::exportPrivacySafeDiagnostics(
    const std::filesystem::path& directory) {
    PrivacySafeDiagnosticReport report = makePrivacySafeDiagnosticReport();
    Bytes data;
    try {
        data = report.jsonData();
    } catch (const std::exception&) {
        // Nothing has been created on disk yet, so there is nothing to clean up.
        return std::nullopt;
    }
    // The name comes from the report's own time, so file name and contents refer to the same
    // instant.
    std::filesystem::path target = directory / diagnosticsFileName(report.generatedAt);
    std::filesystem::path temporary = target;
    temporary += ".partial";
    // Written beside the target and renamed over it, so no half file is left.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    std::size_t written = 0;
    while (written < data.size()) {
        // A write may take only part of the data, so each pass resumes at the first unwritten
        // byte.
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    bool ok = written == data.size() && ::fsync(fd) == 0;
    // The close stands first so that it runs even when ok is already false; the other order would
    // skip it and leak the descriptor.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return target;
}

}  // namespace quorvel
