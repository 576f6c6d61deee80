#include "core/pairing/trusted_reconnect_window.hpp"

namespace quorvel {

std::optional<double> interval(TrustedReconnectWindow window) {
    switch (window) {
        case TrustedReconnectWindow::oneHour:
            return 3'600.0;
        case TrustedReconnectWindow::oneDay:
            return 86'400.0;
        case TrustedReconnectWindow::untilRevoked:
            return std::nullopt;
    }
    return std::nullopt;
}

bool permitsReconnect(TrustedReconnectWindow window, const TrustedPeerRecord& record,
                      std::chrono::system_clock::time_point now) {
    std::optional<double> limit = interval(window);
    if (!limit) return true;
    double elapsed = std::chrono::duration<double>(now - record.lastVerifiedAt).count();
    // A verification time ahead of the clock proves nothing about how recent
    // it is (a wrong clock then, or a planted record); it must not keep the
    // receiver reconnecting without a code for as long as the date lies ahead.
    if (elapsed < 0) return false;
    return elapsed <= *limit;
}

}  // namespace quorvel
