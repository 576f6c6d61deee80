/*
 * Checks which errors count as a local network denial and how errors and path reasons shrink to
 * fixed words for logging. An error is judged by its category together with its number, and the
 * words are then joined into one log line that must carry no address.
 */
#include "transport/paths/privacy_safe_network_diagnostic.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Reason = NetworkPathUnsatisfiedReason;

// A foreign category whose message holds an address, so a leak of error text into the log line
// would be visible.
class OtherCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "some.library"; }
    std::string message(int) const override { return "10.0.0.4:51349 unreachable"; }
};

TEST(PrivacySafeNetworkDiagnostic, DenialTable) {
    // An error_code keeps a pointer to its category, so the category must outlive the codes built
    // from it.
    static const OtherCategory other;
    // The first three rows are denials: EPERM in the generic category needs no reason, while a
    // refused connection needs localNetworkDenied. The same number in a foreign category proves
    // nothing, and wifiDenied does not make up for that.
    const std::error_code eperm(EPERM, std::generic_category());
    const std::error_code refused(ECONNREFUSED, std::system_category());
    struct Case {
        std::error_code error;
        std::optional<Reason> reason;
        bool denial;
    } const cases[] = {
        {eperm, std::nullopt, true},
        {eperm, Reason::wifiDenied, true},
        {refused, Reason::localNetworkDenied, true},
        {refused, std::nullopt, false},
        {std::error_code(EPERM, other), std::nullopt, false},
        {std::error_code(1, other), Reason::wifiDenied, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrivacySafeNetworkDiagnostic::isLocalNetworkDenial(c.error, c.reason), c.denial)
            << c.error.value();
    }
}

TEST(PrivacySafeNetworkDiagnostic, WordsAndLogLine) {
    static const OtherCategory other;
    EXPECT_EQ(privacySafeErrorCategory(std::error_code(ECONNREFUSED, std::system_category())),
              PrivacySafeNetworkErrorCategory::posix);
    EXPECT_EQ(privacySafeErrorCategory(std::error_code(1, other)),
              PrivacySafeNetworkErrorCategory::unknown);
    EXPECT_EQ(privacySafePathReason(std::nullopt), PrivacySafeNetworkPathReason::none);
    // A reason without a word of its own becomes unknown, whereas having no reason at all becomes
    // none.
    EXPECT_EQ(privacySafePathReason(Reason::vpnInactive), PrivacySafeNetworkPathReason::unknown);
    EXPECT_EQ(privacySafePathReason(Reason::notAvailable),
              PrivacySafeNetworkPathReason::unavailable);
    const auto line = PrivacySafeNetworkDiagnostic::controlPathWaitingLine(
        PrivacySafeNetworkErrorCategory::dns, PrivacySafeNetworkPathReason::wifiDenied);
    EXPECT_EQ(line, "Control path waiting · category=dns · reason=wifiDenied");
    // Built only from the two words: the error's text never reaches it.
    const auto fromError = PrivacySafeNetworkDiagnostic::controlPathWaitingLine(
        privacySafeErrorCategory(std::error_code(1, other)),
        privacySafePathReason(Reason::localNetworkDenied));
    EXPECT_EQ(fromError.find("10.0.0.4"), std::string::npos);
    EXPECT_EQ(fromError, "Control path waiting · category=unknown · reason=localNetworkDenied");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
