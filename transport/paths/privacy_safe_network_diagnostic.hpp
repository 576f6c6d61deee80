#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/support/enum_names.hpp"

namespace quorvel {

// Fixed words for network failures, so the log never holds an address, a
// name, a port or an error's text. Pure; any thread.
enum class PrivacySafeNetworkErrorCategory { posix, dns, tls, unknown };
QUORVEL_ENUM_NAMES(PrivacySafeNetworkErrorCategory, "posix", "dns", "tls", "unknown");

enum class PrivacySafeNetworkPathReason {
    none,
    unavailable,
    cellularDenied,
    wifiDenied,
    localNetworkDenied,
    unknown
};
QUORVEL_ENUM_NAMES(PrivacySafeNetworkPathReason, "none", "unavailable", "cellularDenied",
                   "wifiDenied", "localNetworkDenied", "unknown");

// Why a path cannot be used, as the platform reports it.
enum class NetworkPathUnsatisfiedReason {
    notAvailable,
    cellularDenied,
    wifiDenied,
    localNetworkDenied,
    vpnInactive,
    other
};

// Only the kind of the error counts: system (POSIX) errors, resolver (DNS)
// errors, TLS errors; every other category is unknown.
PrivacySafeNetworkErrorCategory privacySafeErrorCategory(const std::error_code& error);
PrivacySafeNetworkPathReason privacySafePathReason(
    const std::optional<NetworkPathUnsatisfiedReason>& reason);

struct PrivacySafeNetworkDiagnostic {
    // Denied when the path says so, or when the error is EPERM.
    static bool isLocalNetworkDenial(const std::error_code& error,
                                     const std::optional<NetworkPathUnsatisfiedReason>& reason);
    // "Control path waiting · category=… · reason=…": the one log line of a
    // waiting control connection.
    static std::string controlPathWaitingLine(PrivacySafeNetworkErrorCategory category,
                                              PrivacySafeNetworkPathReason reason);
};

inline constexpr std::string_view kTransportLogSubsystem = "app.quorvel.transport";
inline constexpr std::string_view kControlPathLogCategory = "control-path";

}  // namespace quorvel
