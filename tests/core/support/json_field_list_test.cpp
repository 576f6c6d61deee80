/*
 * Checks codings that macros generate from a list of members, and two helpers beside them: a bit
 * set and an error type. The member list serves both directions, giving the keys and their written
 * order. Control nests these codings: its single case key selects a variant alternative, whose own
 * coding handles what lies below. The failure tables compare whole messages, so their wording and
 * the member path in front of it are fixed here too.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/support/case_error.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"
#include "core/support/option_set.hpp"

namespace quorvel {
namespace field_list_test {

struct Inner {
    std::uint8_t level = 0;
    bool operator==(const Inner&) const = default;
};
QUORVEL_JSON_FIELDS(Inner, level)

struct Outer {
    std::uint16_t port = 0;
    std::optional<std::string> label;
    Inner inner;
    bool operator==(const Outer&) const = default;
};
// An empty label is left out of the text, and null or a missing key reads back as empty. The other
// two members are required.
QUORVEL_JSON_FIELDS(Outer, port, label, inner)

struct Empty {
    bool operator==(const Empty&) const = default;
};
// Even with no members the coding writes {} and insists on reading an object, so [] is refused.
QUORVEL_JSON_FIELDS(Empty)

struct Flags : OptionSet<Flags, std::uint8_t> {
    using OptionSet::OptionSet;
};

enum class Kind { start, stop };

struct Control {
    struct Start {
        Outer outer;
        bool operator==(const Start&) const = default;
    };
    using Value = std::variant<Start, Empty>;
    Value value;
    bool operator==(const Control&) const = default;
};
// The payload has no label of its own, so it appears under the key _0 inside the case's object.
QUORVEL_JSON_UNLABELLED(Control::Start, outer)
constexpr std::array<std::string_view, 2> kControlCases{"start", "stop"};
// Names pair with the variant's alternatives by position: "start" with Start, "stop" with Empty.
// Reordering one list alone would swap the meaning of the keys.
QUORVEL_JSON_ONE_OF(Control, value, kControlCases)

enum class SampleErrorCase { plain, spoken };
enum class QuietErrorCase { first };

}  // namespace field_list_test

QUORVEL_ENUM_NAMES(field_list_test::SampleErrorCase, "plain", "spoken");
QUORVEL_ERROR_TEXTS(field_list_test::SampleErrorCase, "", "말한 오류입니다.");
QUORVEL_ENUM_NAMES(field_list_test::QuietErrorCase, "first");

namespace field_list_test {
namespace QUORVEL_TEST_FILE {

// Gives the message of a refused text, or "decoded" when nothing was thrown, so a missing error
// shows up as a plain mismatch. The message is copied into the returned string before the
// exception ends.
std::string codingFailure(std::string_view text, auto decode) {
    try {
        decode(text);
    } catch (const JsonCodingError& error) {
        return error.what();
    }
    return "decoded";
}

TEST(JsonFieldList, KeysAreMemberNamesInFieldOrder) {
    Outer value{8080, "front", Inner{3}};
    EXPECT_EQ(encodeJsonText(value), R"({"port":8080,"label":"front","inner":{"level":3}})");
    EXPECT_EQ(decodeJsonText<Outer>(R"({"inner":{"level":3},"label":"front","port":8080})"), value);
    value.label.reset();
    EXPECT_EQ(encodeJsonText(value), R"({"port":8080,"inner":{"level":3}})");
    EXPECT_EQ(decodeJsonText<Outer>(R"({"port":8080,"label":null,"inner":{"level":3}})"), value);
    EXPECT_EQ(encodeJsonText(Empty{}), "{}");
}

TEST(JsonFieldList, FailuresCarryTheMemberPath) {
    auto decode = [](std::string_view text) { (void)decodeJsonText<Outer>(text); };
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"port":70000,"inner":{"level":1}})", "port: Number 70000 does not fit in UInt16."},
        {R"({"port":1,"inner":{"level":256}})", "inner.level: Number 256 does not fit in UInt8."},
        {R"({"port":1})", "inner: No value associated with key \"inner\"."},
        {R"({"port":1,"inner":null})", "inner: Expected a value but found null instead."},
        {R"({"port":1,"label":7,"inner":{"level":1}})",
         "label: Expected to decode String but found an integer instead."},
        {R"([1])", "Expected to decode an object but found an array instead."},
    };
    // A failure at the root, such as [1], has no member path and so no prefix before its message.
    for (const auto& c : cases) EXPECT_EQ(codingFailure(c.text, decode), c.message) << c.text;
    EXPECT_EQ(codingFailure("[]", [](std::string_view t) { (void)decodeJsonText<Empty>(t); }),
              "Expected to decode an object but found an array instead.");
}

TEST(JsonOneOf, OneCaseKeyWithItsOwnCoding) {
    Control start{Control::Start{Outer{1, std::nullopt, Inner{2}}}};
    EXPECT_EQ(encodeJsonText(start), R"({"start":{"_0":{"port":1,"inner":{"level":2}}}})");
    EXPECT_EQ(
        decodeJsonText<Control>(R"({"later":1,"start":{"_0":{"port":1,"inner":{"level":2}}}})"),
        start);
    EXPECT_EQ(encodeJsonText(Control{Empty{}}), R"({"stop":{}})");
    EXPECT_EQ(decodeJsonText<Control>(R"({"stop":{}})"), Control{Empty{}});

    auto decode = [](std::string_view text) { (void)decodeJsonText<Control>(text); };
    // Only known case names are counted: "later" alone and the capitalised "Start" both count as
    // none, while start with stop counts as two. This is also why "later" beside "start" did no
    // harm above.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({})", "Invalid number of keys found, expected one."},
        {R"({"later":{}})", "Invalid number of keys found, expected one."},
        {R"({"Start":{"_0":{}}})", "Invalid number of keys found, expected one."},
        {R"({"start":{"_0":{}},"stop":{}})", "Invalid number of keys found, expected one."},
        {R"({"start":{"_0":{"port":-1,"inner":{"level":2}}}})",
         "start._0.port: Number -1 does not fit in UInt16."},
        {R"({"stop":[]})", "stop: Expected to decode an object but found an array instead."},
    };
    for (const auto& c : cases) EXPECT_EQ(codingFailure(c.text, decode), c.message) << c.text;
}

TEST(OptionSet, SwiftSetAlgebraAndBareRawValue) {
    Flags set{Flags(1), Flags(4)};
    EXPECT_EQ(set.rawValue, 5);
    EXPECT_TRUE(set.insert(Flags(2)));
    EXPECT_FALSE(set.insert(Flags(2)));
    EXPECT_EQ(set.remove(Flags(8)), std::nullopt);
    // 12 is 8 and 4, and the set now holds 1, 2 and 4, so just the shared 4 is taken out and
    // returned. Nothing was shared with 8, hence nullopt before.
    EXPECT_EQ(set.remove(Flags(12)), Flags(4));
    EXPECT_TRUE(Flags(3).isSuperset(Flags(1)));
    EXPECT_TRUE(Flags(3).isDisjoint(Flags(4)));
    // In bits, 011 xor 110 is 101: the shared 2 drops out.
    EXPECT_EQ(Flags(3) ^ Flags(6), Flags(5));
    EXPECT_EQ(Flags(7).subtracting(Flags(2)), Flags(5));
    EXPECT_EQ(encodeJsonText(Flags(200)), "200");
    EXPECT_EQ(decodeJsonText<Flags>("255"), Flags(255));
    // The set is coded as its bare raw value, and 256 is one past what 8 bits hold.
    EXPECT_THROW((void)decodeJsonText<Flags>("256"), JsonCodingError);
    EXPECT_EQ(std::hash<Flags>{}(Flags(9)), std::hash<std::uint8_t>{}(9));
}

TEST(CaseError, TextsCaseNamesAndLogNames) {
    using SampleError = CaseError<SampleErrorCase>;
    using QuietError = CaseError<QuietErrorCase>;
    EXPECT_EQ(SampleError(SampleErrorCase::spoken).description(), "말한 오류입니다.");
    EXPECT_STREQ(SampleError(SampleErrorCase::spoken).what(), "말한 오류입니다.");
    EXPECT_TRUE(SampleError(SampleErrorCase::spoken).hasOwnText());
    EXPECT_FALSE(SampleError(SampleErrorCase::plain).hasOwnText());
    // Without a text, description falls back to the case name alone, while what() puts the error's
    // name in front.
    EXPECT_EQ(SampleError(SampleErrorCase::plain).description(), "plain");
    EXPECT_STREQ(SampleError(SampleErrorCase::plain).what(), "SampleError.plain");
    // An enum with no texts registered at all behaves like a case whose text is empty.
    EXPECT_STREQ(QuietError(QuietErrorCase::first).what(), "QuietError.first");
    EXPECT_EQ(SampleError::errorName(), "SampleError");
    EXPECT_EQ(SampleError(SampleErrorCase::spoken).caseNumber(), 1);
    EXPECT_EQ(SampleError(SampleErrorCase::plain), SampleError(SampleErrorCase::plain));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace field_list_test
}  // namespace quorvel
