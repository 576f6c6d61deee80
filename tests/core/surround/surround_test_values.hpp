#pragma once

#include <cstdio>
#include <numeric>
#include <string>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/uuid.hpp"

namespace quorvel::test {

// "10000000-0000-0000-0000-0000000000NN": readable identifiers for golden texts.
inline Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "10000000-0000-0000-0000-0000000000%02d", n);
    return *Uuid::parse(text);
}

inline DeviceID device(int n) {
    return DeviceID{id(n)};
}

// Bytes 0...15; base64 "AAECAwQFBgcICQoLDA0ODw==".
inline Bytes token() {
    Bytes bytes(16);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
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

}  // namespace quorvel::test
