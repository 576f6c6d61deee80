/*
 * Pins which setting texts turn automation on: yes-words pass in lower, upper or mixed case, but
 * only while the first argument is true, and an absent, empty, abbreviated or space-led text
 * leaves it off.
 */
#include "core/input/remote_input_automation_policy.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(RemoteInputAutomationPolicy, OnlyAnAvailableYesEnables) {
    for (const char* yes : {"1", "true", "TRUE", "Yes", "on"}) {
        EXPECT_TRUE(RemoteInputAutomationPolicy::isAutomationEnabled(true, yes)) << yes;
        EXPECT_FALSE(RemoteInputAutomationPolicy::isAutomationEnabled(false, yes)) << yes;
    }
    for (const char* no : {"", "0", "false", "y", " on", "enabled"}) {
        EXPECT_FALSE(RemoteInputAutomationPolicy::isAutomationEnabled(true, no)) << no;
    }
    EXPECT_FALSE(RemoteInputAutomationPolicy::isAutomationEnabled(true, std::nullopt));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
