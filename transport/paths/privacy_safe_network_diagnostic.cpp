/*
 * Reduces a network failure to fixed words that can be logged without the error's text. An error
 * code is mapped by its category, a platform path reason by its enumerator, and the two results
 * are joined into one log line. The denial test reuses the error mapping, so changing what counts
 * as posix changes that test too. No state is kept between calls.
 */
#include "transport/paths/privacy_safe_network_diagnostic.hpp"

#include <cerrno>
#include <cstring>

namespace quorvel {

PrivacySafeNetworkErrorCategory privacySafeErrorCategory(const std::error_code& error) {
    const std::string_view name = error.category().name();
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return PrivacySafeNetworkErrorCategory::posix;
    }
    // Asio's resolver categories.
    if (name == "asio.netdb" || name == "asio.addrinfo")
        return PrivacySafeNetworkErrorCategory::dns;
    // A prefix match, because Asio names more than one TLS category this way, such as "asio.ssl"
    // and "asio.ssl.stream".
    if (name.starts_with("asio.ssl")) return PrivacySafeNetworkErrorCategory::tls;
    // Asio's own system and misc categories carry POSIX codes under a different name.
    if (name == "asio.system") return PrivacySafeNetworkErrorCategory::posix;
    return PrivacySafeNetworkErrorCategory::unknown;
}

PrivacySafeNetworkPathReason privacySafePathReason(
    const std::optional<NetworkPathUnsatisfiedReason>& reason) {
    if (!reason) return PrivacySafeNetworkPathReason::none;
    switch (*reason) {
        case NetworkPathUnsatisfiedReason::notAvailable:
            return PrivacySafeNetworkPathReason::unavailable;
        case NetworkPathUnsatisfiedReason::cellularDenied:
            return PrivacySafeNetworkPathReason::cellularDenied;
        case NetworkPathUnsatisfiedReason::wifiDenied:
            return PrivacySafeNetworkPathReason::wifiDenied;
        case NetworkPathUnsatisfiedReason::localNetworkDenied:
            return PrivacySafeNetworkPathReason::localNetworkDenied;
        case NetworkPathUnsatisfiedReason::vpnInactive:
        case NetworkPathUnsatisfiedReason::other:
            return PrivacySafeNetworkPathReason::unknown;
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new reason is left unmapped.
    return PrivacySafeNetworkPathReason::unknown;
}

bool PrivacySafeNetworkDiagnostic::isLocalNetworkDenial(
    const std::error_code& error, const std::optional<NetworkPathUnsatisfiedReason>& reason) {
    if (reason == NetworkPathUnsatisfiedReason::localNetworkDenied) return true;
    // The category is checked before the number, since the value of EPERM means something else in
    // a resolver or TLS category.
    return privacySafeErrorCategory(error) == PrivacySafeNetworkErrorCategory::posix &&
           error.value() == EPERM;
}

std::string PrivacySafeNetworkDiagnostic::controlPathWaitingLine(
    PrivacySafeNetworkErrorCategory category, PrivacySafeNetworkPathReason reason) {
    std::string line = "Control path waiting · category=";
    line += caseName(category);
    line += " · reason=";
    line += caseName(reason);
    return line;
}

}  // namespace quorvel
