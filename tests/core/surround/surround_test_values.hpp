#pragma once

#include <string>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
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

}  // namespace quorvel::test
