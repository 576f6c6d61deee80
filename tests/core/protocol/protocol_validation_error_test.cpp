/*
 * Pins down the user-facing texts of the protocol errors, the disconnect reasons that are refused,
 * and the JSON form of a device id.
 */
#include "core/protocol/protocol_validation_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/protocol/disconnect_reason_validation.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/protocol/validation_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(ProtocolValidationError, EveryCaseHasItsOwnText) {
    EXPECT_EQ(ProtocolValidationError(ProtocolValidationErrorCase::invalidVideoPort).description(),
              "영상 포트가 올바르지 않습니다.");
    EXPECT_EQ(
        ProtocolValidationError(ProtocolValidationErrorCase::invalidDisconnectReason).description(),
        "연결 종료 사유가 허용 범위를 벗어났습니다.");
    // Two cases sharing a text would collapse into one entry and leave fewer than 25. Adding a
    // case means raising that count.
    std::set<std::string_view> texts;
    for (auto c : allCases<ProtocolValidationErrorCase>()) {
        ProtocolValidationError error(c);
        EXPECT_FALSE(error.description().empty());
        EXPECT_EQ(std::string(error.what()), error.description());
        texts.insert(error.description());
    }
    EXPECT_EQ(texts.size(), 25u);
}

TEST(DisconnectReasonValidation, RefusesWhatTheSanitizerReplaces) {
    EXPECT_NO_THROW(validateDisconnectReason("사용자가 연결을 끊었습니다"));
    // One reason is too long at 513 bytes, one is blank once trimmed, and one has a control
    // character in the middle.
    for (std::string reason : {std::string(513, 'a'), std::string(" \n "), std::string("a\tb")}) {
        EXPECT_VALIDATION_ERROR(validateDisconnectReason(reason),
                                ProtocolValidationErrorCase::invalidDisconnectReason)
            << reason;
    }
}

TEST(DeviceID, JsonIsAnObjectWithRawValueOnly) {
    // Parsed from lower case but written in upper case, so the encoded text differs from the input
    // while the id is equal.
    DeviceID id{*Uuid::parse("5b0c3a1e-9f7d-4c2b-8a61-3e2f1d0c9b8a")};
    EXPECT_EQ(encodeJsonText(id), R"({"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"})");
    // Unknown members are ignored, but a bare string or an object without rawValue is refused.
    EXPECT_EQ(decodeJsonText<DeviceID>(
                  R"({"extra":1,"rawValue":"5b0c3a1e-9f7d-4c2b-8a61-3e2f1d0c9b8a"})"),
              id);
    EXPECT_THROW(decodeJsonText<DeviceID>(R"("5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A")"),
                 JsonCodingError);
    EXPECT_THROW(decodeJsonText<DeviceID>(R"({})"), JsonCodingError);
    EXPECT_NE(DeviceID::random(), DeviceID::random());
    EXPECT_EQ(std::hash<DeviceID>{}(id), std::hash<DeviceID>{}(DeviceID{id.rawValue}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
