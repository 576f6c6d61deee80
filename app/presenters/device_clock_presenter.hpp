#pragma once

#include <string>
#include <vector>

#include "app/model/acoustic/device_clock_diagnostic_summary.hpp"
#include "core/clock/clock_synchronization_update.hpp"

namespace quorvel {

// The clock line of one synchronisation node: its estimate's round trip,
// offset, drift, confidence and rejected outliers, or, before the first
// estimate, how many exchanges it holds and how many probes are unanswered.
// Pure.
std::string clockDiagnosticLine(const ClockSynchronizationNodeDiagnostic& diagnostic);

// One line per device clock, in the published order: "NAME UUID: LINE",
// joined by " | "; "공통 시계 없음" without any. Names are escaped.
std::string deviceClockRows(const std::vector<DeviceClockDiagnosticSummary>& rows);

}  // namespace quorvel
