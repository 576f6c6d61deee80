#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/support/json_coding.hpp"

namespace quorvel::test {

// `value` writes exactly `golden` (compact, members in field order) and reads
// back from it unchanged.
template <class T>
void expectGolden(const T& value, const std::string& golden) {
    EXPECT_EQ(encodeJsonText(value), golden);
    EXPECT_EQ(decodeJsonText<T>(golden), value) << golden;
}

}  // namespace quorvel::test
