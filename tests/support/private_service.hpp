#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace quorvel::test {

// True when the CI variable is set to anything but "", "0" or "false".
inline bool runningUnderCI() {
    const char* value = std::getenv("CI");
    if (value == nullptr) return false;
    std::string_view text(value);
    return !text.empty() && text != "0" && text != "false";
}

}  // namespace quorvel::test

// A test whose private daemon (D-Bus, a keyring, Avahi, a mock, an X server)
// cannot start skips with the reason on a developer's machine; under CI, where
// every such daemon is installed, it fails with the reason, so a broken set-up
// never passes silently. Use at the top of a test or in SetUp.
#define QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(reason)                         \
    do {                                                                     \
        if (::quorvel::test::runningUnderCI()) {                             \
            FAIL() << "under CI a private service must start: " << (reason); \
        } else {                                                             \
            GTEST_SKIP() << (reason);                                        \
        }                                                                    \
    } while (false)
