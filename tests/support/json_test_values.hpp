#pragma once

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/uuid.hpp"

// Fixtures shared by the wire and stored-form tests of every area.
namespace quorvel::test {

// `value` writes exactly `golden` (members in field order, numbers as written:
// 1 is not 1.0) and reads back from it unchanged. The golden text may be laid
// out with white space.
template <class T>
void expectGolden(const T& value, const std::string& golden) {
    EXPECT_EQ(json::dump(json::encode(value)), json::dump(json::parse(golden)));
    EXPECT_EQ(decodeJsonText<T>(golden), value) << golden;
    EXPECT_EQ(decodeJsonText<T>(encodeJsonText(value)), value) << golden;
}

// The reason decoding `text` as T fails with, or "decoded" when it does not.
template <class T>
std::string decodingFailure(const std::string& text) {
    try {
        (void)decodeJsonText<T>(text);
    } catch (const JsonCodingError& error) {
        return error.reason();
    }
    return "decoded";
}

// "F0000000-0000-0000-0000-0000000000NN" with F the family digit and NN the
// number in decimal: identifiers a reader can follow through a golden text.
inline Uuid numberedID(int family, int n) {
    const int number = ((n % 100) + 100) % 100;
    std::string text = std::to_string(((family % 10) + 10) % 10) +
                       "0000000-0000-0000-0000-0000000000" + (number < 10 ? "0" : "") +
                       std::to_string(number);
    return *Uuid::parse(text);
}

// Bytes 0...15; base64 "AAECAwQFBgcICQoLDA0ODw==".
inline Bytes countingToken() {
    Bytes bytes(16);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

}  // namespace quorvel::test
