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
    // The count is printed at the width of the widest integer, so a wider
    // count type can never be read through a narrower conversion.
    const auto outliers = static_cast<long long>(estimate.rejectedOutlierCount);
    const auto format = [&](char* out, std::size_t size) {
        return std::snprintf(
            out, size,
            "RTT %.2f ms · offset %+.2f ms · drift %+.2f ppm · 신뢰 %.0f%% · 이상치 %lld",
            static_cast<double>(estimate.roundTripNanoseconds) / 1'000'000,
            static_cast<double>(estimate.offsetNanoseconds) / 1'000'000,
            estimate.driftPartsPerMillion, estimate.confidence * 100, outliers);
    };
    // A huge drift prints hundreds of digits: the line is sized to fit, never
    // cut inside a character.
    const int length = format(nullptr, 0);
    if (length <= 0) return {};
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    format(line.data(), line.size());
    line.resize(static_cast<std::size_t>(length));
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
