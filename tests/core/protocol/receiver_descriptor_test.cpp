/*
 * Covers equality, JSON form and validation of receiver capabilities and descriptors. The tests
 * take a valid fixture, change a field or two and compare the outcome, so a failure points to one
 * rule. Decoding and validation are separate steps: decoding refuses wrong types, unknown names
 * and missing members, while validation refuses values that are well formed but out of range or in
 * conflict with each other.
 */
#include "core/protocol/receiver_descriptor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/support/json_coding.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"
#include "tests/core/protocol/validation_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = ProtocolValidationErrorCase;
using testing::validCapabilities;
using testing::validDescriptor;

TEST(ReceiverCapabilities, RoomMeasurementNeedsAnIPhoneSpeakingVersionOne) {
    auto c = validCapabilities();
    // The fixture is an iPad, so the platform has to change before the version can matter.
    c.platform = DevicePlatform::iOS;
    c.roomAcousticMeasurementProtocolVersion = 1;
    EXPECT_TRUE(c.supportsRoomAcousticMeasurement());
    c.roomAcousticMeasurementProtocolVersion = 2;
    EXPECT_FALSE(c.supportsRoomAcousticMeasurement());
    c.roomAcousticMeasurementProtocolVersion.reset();
    EXPECT_FALSE(c.supportsRoomAcousticMeasurement());
    // Puts back the version that worked, so that the platform alone turns the answer to false.
    c.roomAcousticMeasurementProtocolVersion = 1;
    c.platform = DevicePlatform::iPadOS;
    EXPECT_FALSE(c.supportsRoomAcousticMeasurement());
}

TEST(ReceiverCapabilities, AbsentAndPresentOptionalsAreUnequal) {
    auto a = validCapabilities();
    auto b = a;
    // An empty optional must not compare equal to one that holds a value, or a missing tier would
    // go unnoticed.
    b.compatibilityTier.reset();
    EXPECT_NE(a, b);
    b.compatibilityTier = a.compatibilityTier;
    EXPECT_EQ(a, b);
}

TEST(ReceiverCapabilities, JsonOmitsAbsentOptionalsAndReadsNullAsAbsent) {
    // Starts from an empty object and not the fixture, so the optional members stay absent and
    // must not show up in the text.
    ReceiverCapabilities c;
    c.platform = DevicePlatform::macOS;
    c.nativeWidth = 1920;
    c.nativeHeight = 1080;
    c.maximumRefreshRate = 60;
    c.supportsHEVC = true;
    c.remoteInputCapabilities = RemoteInputCapabilities(6);
    // Compared as exact text, so the order of members matters here as well as their values.
    const char* expected =
        R"({"platform":"macOS","nativeWidth":1920,"nativeHeight":1080,"maximumRefreshRate":60,)"
        R"("supportsHEVC":true,"supportsHDR":false,"supportsTouch":false,"remoteInputCapabilities":6})";
    EXPECT_EQ(encodeJsonText(c), expected);
    EXPECT_EQ(decodeJsonText<ReceiverCapabilities>(expected), c);

    // An explicit null must read the same as a member that isn't there.
    auto withNull = json::parse(expected);
    withNull["maximumStreamPixelDimension"] = nullptr;
    withNull["compatibilityTier"] = nullptr;
    EXPECT_EQ(json::decode<ReceiverCapabilities>(withNull), c);

    // The opposite case, with every optional member set. The platform becomes iOS to go with the
    // room measurement version.
    auto full = validCapabilities();
    full.platform = DevicePlatform::iOS;
    full.roomAcousticMeasurementProtocolVersion = 1;
    EXPECT_EQ(
        encodeJsonText(full),
        R"({"platform":"iOS","nativeWidth":2732,"nativeHeight":2048,"maximumRefreshRate":120,)"
        R"("maximumStreamPixelDimension":2732,"compatibilityTier":"current","supportsHEVC":true,)"
        R"("supportsHDR":true,"supportsTouch":true,"remoteInputCapabilities":63,)"
        R"("roomAcousticMeasurementProtocolVersion":1})");
    EXPECT_EQ(decodeJsonText<ReceiverCapabilities>(encodeJsonText(full)), full);
}

TEST(ReceiverCapabilities, DecodingRefusesUnknownPlatformAndMissingMembers) {
    auto base = json::encode(validCapabilities());
    // Each edit breaks one member: an unknown or wrongly cased name, a missing member, a number
    // where a boolean belongs, or a number out of range. 65536 is one more than 16 bits can hold,
    // and -1 can't be an unsigned bit set.
    const std::function<void(Json&)> edits[] = {
        [](Json& j) { j["platform"] = "watchOS"; },
        [](Json& j) { j["platform"] = "ios"; },
        [](Json& j) { j.erase("supportsTouch"); },
        [](Json& j) { j["supportsTouch"] = 1; },
        [](Json& j) { j["compatibilityTier"] = "future"; },
        [](Json& j) { j["roomAcousticMeasurementProtocolVersion"] = 65536; },
        [](Json& j) { j["remoteInputCapabilities"] = -1; },
    };
    for (const auto& edit : edits) {
        // Edits work on a copy, so base stays intact for the next one.
        Json j = base;
        edit(j);
        EXPECT_THROW(json::decode<ReceiverCapabilities>(j), JsonCodingError) << j.dump();
    }
}

TEST(ReceiverDescriptor, NamesCompareUnderCanonicalEquivalence) {
    auto a = validDescriptor();
    auto b = a;
    // One name uses a single code point for the accented letter, the other a plain e followed by a
    // combining accent. The bytes differ, yet the names count as equal.
    a.name = "Caf\u00e9";
    b.name = "Cafe\u0301";
    EXPECT_EQ(a, b);
    b.name = "Cafe";
    EXPECT_NE(a, b);
    // Makes both equal again so that the id is the only difference left.
    b = a;
    b.id = testing::receiverB();
    EXPECT_NE(a, b);
}

TEST(ReceiverDescriptor, JsonNestsIdAndCapabilities) {
    ReceiverDescriptor d{testing::receiverA(), "iPad", validCapabilities()};
    auto text = encodeJsonText(d);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with this prefix. The remaining capabilities are left to the round trip
    // below.
    EXPECT_EQ(
        text.rfind(
            R"({"id":{"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"},"name":"iPad","capabilities":{"platform":"iPadOS",)",
            0),
        0u)
        << text;
    EXPECT_EQ(decodeJsonText<ReceiverDescriptor>(text), d);
    auto noName = json::parse(text);
    noName.erase("name");
    EXPECT_THROW(json::decode<ReceiverDescriptor>(noName), JsonCodingError);
}

TEST(ReceiverCapabilitiesValidation, NativeDimensions) {
    struct Row {
        std::int64_t width, height;
        bool passes;
    };
    // The largest 64-bit value would overflow if a side were multiplied for the ratio or the area
    // before being range checked.
    const auto max = std::numeric_limits<std::int64_t>::max();
    // Sides run from 320 to 8192, and the longer may be at most four times the shorter: 320 x 4 =
    // 1280 passes, 1281 doesn't. The area is limited too. 8192 x 4096 passes, while 8192 x 4097
    // fails although both sides are in range and the ratio is under 4.
    const Row rows[] = {
        {320, 1280, true},  {1280, 320, true},   {320, 1281, false},  {1281, 320, false},
        {8192, 4096, true}, {8192, 4097, false}, {319, 1000, false},  {1000, 8193, false},
        {max, max, false},  {max, 320, false},   {-320, -320, false}, {0, 0, false},
    };
    for (const auto& row : rows) {
        auto check = [&] { ReceiverCapabilities::validateNativeDimensions(row.width, row.height); };
        if (row.passes) {
            EXPECT_NO_THROW(check()) << row.width << "x" << row.height;
        } else {
            EXPECT_VALIDATION_ERROR(check(), Case::invalidNativeDimensions)
                << row.width << "x" << row.height;
        }
    }
}

TEST(ReceiverDescriptorValidation, RejectsOneFaultAtATime) {
    struct Row {
        const char* what;
        std::function<void(ReceiverDescriptor&)> edit;
        // Holds the error case to expect; empty means the descriptor must pass.
        std::optional<Case> expected;
    };
    // 42 three-byte syllables and two spaces: exactly 128 bytes.
    std::string koreanName;
    for (int i = 0; i < 21; ++i) koreanName += "가";
    koreanName += "  ";
    for (int i = 0; i < 21; ++i) koreanName += "나";
    // Counted in bytes: 21 x 3 + 2 + 21 x 3 = 128. It stops the test if it fails, because the rows
    // at 128 and 129 bytes would mean nothing with another length.
    ASSERT_EQ(koreanName.size(), 128u);

    // Outer spaces don't count towards the 128 bytes: the padded name is 2 + 128 + 1 = 131 bytes
    // long and still passes. A trailing tab or line feed isn't trimmed away like that but makes
    // the name invalid.
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"128-byte Korean name", [&](auto& d) { d.name = koreanName; }, std::nullopt},
        {"padded name is trimmed before counting",
         [&](auto& d) { d.name = "  " + koreanName + " "; }, std::nullopt},
        {"129 bytes", [&](auto& d) { d.name = koreanName + "x"; }, Case::invalidDeviceName},
        {"spaces only", [](auto& d) { d.name = "   "; }, Case::invalidDeviceName},
        {"empty", [](auto& d) { d.name = ""; }, Case::invalidDeviceName},
        {"trailing tab", [](auto& d) { d.name = "iPad\t"; }, Case::invalidDeviceName},
        {"trailing line feed", [](auto& d) { d.name = "iPad\n"; }, Case::invalidDeviceName},
        {"zero-width joiner", [](auto& d) { d.name = "i\u200dPad"; }, Case::invalidDeviceName},
        {"invalid UTF-8", [](auto& d) { d.name = "iPad\xff"; }, Case::invalidDeviceName},
        {"width 319", [](auto& d) { d.capabilities.nativeWidth = 319; },
         Case::invalidNativeDimensions},
        {"aspect beyond 4",
         [](auto& d) {
             // 1281 is one more than 4 x 320. The stream limit is cleared because the fixture's
             // 2732 would exceed this panel and raise the same error, hiding the ratio rule.
             d.capabilities.nativeHeight = 320;
             d.capabilities.nativeWidth = 1281;
             d.capabilities.maximumStreamPixelDimension.reset();
         },
         Case::invalidNativeDimensions},
        {"refresh 23", [](auto& d) { d.capabilities.maximumRefreshRate = 23; },
         Case::invalidRefreshRate},
        {"refresh 241", [](auto& d) { d.capabilities.maximumRefreshRate = 241; },
         Case::invalidRefreshRate},
        {"stream dimension above the panel",
         [](auto& d) {
             // The panel itself is valid, so the error comes from 2000 being longer than its
             // longer side, 1920.
             d.capabilities.nativeWidth = 1920;
             d.capabilities.nativeHeight = 1080;
             d.capabilities.maximumStreamPixelDimension = 2000;
         },
         Case::invalidNativeDimensions},
        {"stream dimension 319", [](auto& d) { d.capabilities.maximumStreamPixelDimension = 319; },
         Case::invalidNativeDimensions},
        {"stream dimension absent",
         [](auto& d) { d.capabilities.maximumStreamPixelDimension.reset(); }, std::nullopt},
        {"touch bit without touch",
         [](auto& d) {
             // The bit is a known one, but it contradicts the missing touch support, so the two
             // fields have to be checked together.
             d.capabilities.remoteInputCapabilities = RemoteInputCapabilities(1);
             d.capabilities.supportsTouch = false;
         },
         Case::invalidInputCapabilities},
        {"input raw 64",
         [](auto& d) { d.capabilities.remoteInputCapabilities = RemoteInputCapabilities(64); },
         Case::invalidInputCapabilities},
        {"input raw with the top bit set",
         [](auto& d) {
             // Bit 63 would turn into the sign if the value were handled as a signed number, so a
             // check for values above 63 has to stay unsigned.
             d.capabilities.remoteInputCapabilities = RemoteInputCapabilities(1ull << 63);
         },
         Case::invalidInputCapabilities},
        {"room version on iPadOS",
         [](auto& d) { d.capabilities.roomAcousticMeasurementProtocolVersion = 1; },
         Case::invalidRoomAcousticMeasurement},
        {"room version 2 on iOS",
         [](auto& d) {
             // The platform is right this time, which leaves the version as the only fault.
             d.capabilities.platform = DevicePlatform::iOS;
             d.capabilities.roomAcousticMeasurementProtocolVersion = 2;
         },
         Case::invalidRoomAcousticMeasurement},
        {"room version 1 on iOS",
         [](auto& d) {
             // Both fields change together because version 1 is accepted on iOS but refused on the
             // fixture's iPadOS.
             d.capabilities.platform = DevicePlatform::iOS;
             d.capabilities.roomAcousticMeasurementProtocolVersion = 1;
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        // A new valid descriptor for each row, so that faults don't add up.
        auto d = validDescriptor();
        row.edit(d);
        if (row.expected) {
            EXPECT_VALIDATION_ERROR(d.validate(), *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(d.validate()) << row.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
