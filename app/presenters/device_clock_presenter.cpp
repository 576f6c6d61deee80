#include "app/presenters/device_clock_presenter.hpp"

#include <cstdio>

#include "app/presenters/host_command_channel.hpp"

namespace quorvel {

std::string clockDiagnosticLine(const ClockSynchronizationNodeDiagnostic& diagnostic) {
    if (!diagnostic.estimate) {
        return "표본 " + std::to_string(diagnostic.observationCount) + " · 응답 대기 " +
               std::to_string(diagnostic.pendingProbeCount);
    }
    const ClockSyncEstimate& estimate = *diagnostic.estimate;
    char line[160];
    std::snprintf(line, sizeof line,
                  "RTT %.2f ms · offset %+.2f ms · drift %+.2f ppm · 신뢰 %.0f%% · 이상치 %d",
                  static_cast<double>(estimate.roundTripNanoseconds) / 1'000'000,
                  static_cast<double>(estimate.offsetNanoseconds) / 1'000'000,
                  estimate.driftPartsPerMillion, estimate.confidence * 100,
                  estimate.rejectedOutlierCount);
    return line;
}

std::string deviceClockRows(const std::vector<DeviceClockDiagnosticSummary>& rows) {
    if (rows.empty()) return "공통 시계 없음";
    std::string reply;
    for (const auto& row : rows) {
        if (!reply.empty()) reply += " | ";
        reply += HostCommandChannel::escaped(row.deviceName) + " " + row.id.description() + ": " +
                 clockDiagnosticLine(row.diagnostic);
    }
    return reply;
}

}  // namespace quorvel
