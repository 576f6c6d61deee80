/*
 * Gathers one report from the published state, the display runtime, the build's texts and the
 * stream lookup, then writes it out as JSON. Building only reads and returns a value of its own,
 * so the report can be exported later without the state it came from. Receivers appear in it as
 * counts and numbered display rows, not by their IDs.
 */
#include "app/model/diagnostics/host_diagnostics.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/pairing/pairing_messages.hpp"
#include "hostkit/files/atomic_file_replacement.hpp"

namespace quorvel {

// The clock and the display runtime are kept by reference and must outlive this object; the
// build's texts are its own copy.
HostDiagnostics::HostDiagnostics(const Clock& clock, const VirtualDisplayRuntime& displays,
                                 HostBuildInfo build)
    : clock_(clock), displays_(displays), build_(std::move(build)) {}

PrivacySafeDiagnosticReport HostDiagnostics::makeReport(const HostPublishedState& state,
                                                        const ReceiverStreamsSeam& streams) const {
    PrivacySafeDiagnosticReport report;
    report.generatedAt = clock_.wallNow();
    // The default in the build info covers a field nobody set; this covers one that was set to
    // empty text.
    report.appVersion = build_.appVersion.empty() ? "development" : build_.appVersion;
    report.buildNumber = build_.buildNumber.empty() ? "development" : build_.buildNumber;
    report.protocolVersion = PairingHello::currentProtocolVersion;
    report.operatingSystem = operatingSystemVersionText();
    report.architecture = buildArchitecture();
    report.virtualDisplayCompatibilityCode = displays_.runtimeCompatibilityCode();
    // Availability is derived from the code, with 0 as the one value that counts as available, so
    // the two fields cannot disagree.
    report.virtualDisplayAvailable = report.virtualDisplayCompatibilityCode == 0;
    report.screenCaptureAuthorized = state.screenCaptureAuthorized;
    report.accessibilityAuthorized = state.accessibilityAuthorized;
    report.onlineDisplayCount = displays_.onlineDisplayCount();
    // Every connected receiver counts, whatever its roles: an audio-only or
    // sensor receiver has a session but no display row.
    std::set<DeviceID> connected;
    // The set counts a receiver found in both lists once: sessions A and B with a display row for
    // B give 2.
    for (const auto& session : state.connectedDeviceSessions) connected.insert(session.id);
    for (const auto& display : state.connectedDisplays) connected.insert(display.id);
    report.connectedReceiverCount = static_cast<std::int64_t>(connected.size());
    report.trustedPeerCount = static_cast<std::int64_t>(state.trustedDevices.size());
    report.connectionPolicy = std::string(caseName(state.connectionPolicy));
    report.touchInputEnabled = state.touchInputEnabled;
    report.accessoryInputEnabled = state.accessoryInputEnabled;

    // Pointers are sorted instead of rows, which leaves the published state in its own order. They
    // stay valid because `state` outlives this call.
    std::vector<const ConnectedDisplaySummary*> rows;
    for (const auto& display : state.connectedDisplays) rows.push_back(&display);
    // Layout order decides, then the narrower mode, and full ties keep their published order. Rows
    // given as (order 1, width 1920), (0, 2560), (1, 1280) come out as 2560, 1280, 1920.
    std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
        if (a->layoutOrder != b->layoutOrder) return a->layoutOrder < b->layoutOrder;
        return a->mode.pixelWidth < b->mode.pixelWidth;
    });
    std::int64_t index = 0;
    for (const auto* row : rows) {
        // Numbering starts at 1 and follows the sorted order. The row's ID serves only to look up
        // the stream and is not put in the report.
        report.displays.push_back(PrivacySafeDisplayDiagnostic{
            ++index, row->mode.pixelWidth, row->mode.pixelHeight, row->mode.refreshRate,
            row->mode.logicalScale, streams.hasStreamSession(row->id)});
    }
    return report;
}

void HostDiagnostics::exportReport(const PrivacySafeDiagnosticReport& report,
                                   const std::filesystem::path& target) const {
    // Encoding comes first, so a report that cannot be encoded throws before the target is
    // touched.
    const Bytes data = report.jsonData();
    // Written beside the target and renamed over it, so no half file is left;
    // the temporary is made exclusively, as the folder may be shared.
    const std::error_code error = replaceFileAtomically(
        target, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0644);
    if (error) throw std::system_error(error);
}

}  // namespace quorvel
