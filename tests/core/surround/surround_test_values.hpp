#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/uuid.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel::test {

inline Uuid id(int n) {
    return numberedID(1, n);
}

inline DeviceID device(int n) {
    return DeviceID{id(n)};
}

inline Bytes token() {
    return countingToken();
}

// Fresh identifiers in a fixed order (family 9), so that code that draws
// random identifiers repeats in a test.
class CountingIdentifiers {
public:
    Uuid operator()() { return numberedID(9, ++count_); }

private:
    int count_ = 0;
};

// Runs `check` and reports whether it threw exactly the case `expected` of
// the error type `Error` (anything else, or nothing, fails).
template <class Error, class Case>
::testing::AssertionResult throwsCase(const std::function<void()>& check, Case expected) {
    try {
        check();
    } catch (const Error& error) {
        if (error.errorCase() == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "threw " << caseName(error.errorCase()) << ", expected " << caseName(expected);
    } catch (const std::exception& other) {
        return ::testing::AssertionFailure() << "threw another error: " << other.what();
    }
    return ::testing::AssertionFailure() << "passed, expected " << caseName(expected);
}

}  // namespace quorvel::test

#define EXPECT_CASE(statement, Error, expected) \
    EXPECT_TRUE(::quorvel::test::throwsCase<Error>([&] { statement; }, expected))
