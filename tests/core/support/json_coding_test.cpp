/*
 * Checks the coding between C++ values and JSON text, largely through one struct whose to_json and
 * from_json hand each member to json::put and json::get. The text kValid and the value
 * validSample() describe the same sample and must change together; the rejection test edits one
 * member of that text at a time. Later tests turn to number limits, single-precision floats, the
 * sorted canonical form and text that is not JSON. Bad data has to surface as JsonCodingError.
 */
#include "core/support/json_coding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace quorvel {
namespace json_test {
enum class Shade { light, dark };
}
QUORVEL_ENUM_NAMES(json_test::Shade, "light", "dark");

namespace QUORVEL_TEST_FILE {

using json_test::Shade;

struct Sample {
    std::uint16_t port = 0;
    std::int32_t offset = 0;
    bool enabled = false;
    Uuid id;
    Bytes token;
    double ratio = 0;
    std::optional<Shade> shade;
    std::vector<std::uint16_t> counts;

    bool operator==(const Sample&) const = default;
};

// The order of these calls is the order of members in the text, which the first test compares
// character by character. An empty shade is left out by put.
void to_json(Json& j, const Sample& s) {
    json::put(j, "port", s.port);
    json::put(j, "offset", s.offset);
    json::put(j, "enabled", s.enabled);
    json::put(j, "id", s.id);
    json::put(j, "token", s.token);
    json::put(j, "ratio", s.ratio);
    json::put(j, "shade", s.shade);
    json::put(j, "counts", s.counts);
}

void from_json(const Json& j, Sample& s) {
    json::get(j, "port", s.port);
    json::get(j, "offset", s.offset);
    json::get(j, "enabled", s.enabled);
    json::get(j, "id", s.id);
    json::get(j, "token", s.token);
    json::get(j, "ratio", s.ratio);
    json::get(j, "shade", s.shade);
    json::get(j, "counts", s.counts);
}

// Two adjacent raw literals that the compiler joins into one text. It has no spaces because it is
// compared with the encoder's exact output.
constexpr const char* kValid =
    R"({"port":51349,"offset":-7,"enabled":true,"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",)"
    R"("token":"AAECAw==","ratio":0.5,"shade":"dark","counts":[1,2,3]})";

// Initialised by position, so the values must follow the declaration order of Sample. The bytes 0,
// 1, 2, 3 are what "AAECAw==" holds in kValid.
Sample validSample() {
    return Sample{51349,
                  -7,
                  true,
                  *Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"),
                  Bytes{0, 1, 2, 3},
                  0.5,
                  Shade::dark,
                  {1, 2, 3}};
}

TEST(JsonCoding, WritesMembersInFieldOrderAndReadsBack) {
    EXPECT_EQ(encodeJsonText(validSample()), kValid);
    EXPECT_EQ(decodeJsonText<Sample>(kValid), validSample());
}

TEST(JsonCoding, OptionalMemberIsOmittedWhenAbsentAndNullReadsAsAbsent) {
    auto sample = validSample();
    sample.shade.reset();
    EXPECT_EQ(encodeJsonText(sample).find("shade"), std::string::npos);
    auto j = json::parse(kValid);
    // Null stands for absence only in an optional member; for the required port the rejection
    // table expects an error.
    j["shade"] = nullptr;
    EXPECT_EQ(json::decode<Sample>(j).shade, std::nullopt);
}

TEST(JsonCoding, UnknownMembersAreIgnored) {
    auto j = json::parse(kValid);
    j["somethingNew"] = {{"nested", 1}};
    EXPECT_EQ(json::decode<Sample>(j), validSample());
}

TEST(JsonCoding, RejectsMalformedMembersWithTheirPath) {
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        const char* path;
    };
    // Several number rows sit one step past a limit: 65536 after 65535, -2147483649 before
    // -2147483648. The misplaced dash keeps the usual 36 characters and four dashes, so a check of
    // length alone would let it through, and "AA-_Aw==" is well padded and wrong only in its
    // alphabet. Array paths count from 0.
    const Case cases[] = {
        {"port above 16 bits", [](Json& j) { j["port"] = 65536; }, "port"},
        {"negative port", [](Json& j) { j["port"] = -1; }, "port"},
        {"fractional port", [](Json& j) { j["port"] = 80.5; }, "port"},
        {"port as string", [](Json& j) { j["port"] = "80"; }, "port"},
        {"offset below 32 bits", [](Json& j) { j["offset"] = -2147483649LL; }, "offset"},
        {"Boolean as number", [](Json& j) { j["enabled"] = 1; }, "enabled"},
        {"Boolean as string", [](Json& j) { j["enabled"] = "true"; }, "enabled"},
        {"UUID without dashes", [](Json& j) { j["id"] = "0A1B2C3D4E5F60718293A4B5C6D7E8F9"; },
         "id"},
        {"UUID with braces", [](Json& j) { j["id"] = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}"; },
         "id"},
        {"UUID dash misplaced", [](Json& j) { j["id"] = "0A1B2C3-D4E5F-6071-8293-A4B5C6D7E8F9"; },
         "id"},
        {"unpadded base64", [](Json& j) { j["token"] = "AAECAw"; }, "token"},
        {"base64 with space", [](Json& j) { j["token"] = "AAEC Aw=="; }, "token"},
        {"base64url alphabet", [](Json& j) { j["token"] = "AA-_Aw=="; }, "token"},
        {"unknown case", [](Json& j) { j["shade"] = "Dark"; }, "shade"},
        {"null required member", [](Json& j) { j["port"] = nullptr; }, "port"},
        {"missing required member", [](Json& j) { j.erase("ratio"); }, "ratio"},
        {"array element too wide", [](Json& j) { j["counts"][1] = 65536; }, "counts[1]"},
        {"ratio as string", [](Json& j) { j["ratio"] = "0.5"; }, "ratio"},
    };
    for (const auto& c : cases) {
        auto j = json::parse(kValid);
        c.edit(j);
        try {
            (void)json::decode<Sample>(j);
            // Reached only if decoding did not throw; the failure is recorded and the loop goes on
            // to the next row.
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const JsonCodingError& error) {
            EXPECT_EQ(error.path(), c.path) << c.what << ": " << error.what();
        }
    }
}

TEST(JsonCoding, IntegersAreExactWithinTheirWidth) {
    EXPECT_EQ(json::decode<std::uint16_t>(json::parse("65535")), 65535);
    // 2^64 - 1 has no exact double and would round to 2^64, so the number must not pass through
    // one on its way.
    EXPECT_EQ(json::decode<std::uint64_t>(json::parse("18446744073709551615")),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(json::decode<std::int64_t>(json::parse("-9223372036854775808")),
              std::numeric_limits<std::int64_t>::min());
    // A fraction of zero still makes a whole number, unlike the 80.5 refused above.
    EXPECT_EQ(json::decode<std::int64_t>(json::parse("3.0")), 3);
    EXPECT_THROW(json::decode<std::int64_t>(json::parse("9223372036854775808")), JsonCodingError);
    EXPECT_THROW(json::decode<std::uint8_t>(json::parse("1e3")), JsonCodingError);
    // Converting a double this large to an integer is undefined in C++, so its range has to be
    // tested first.
    EXPECT_THROW(json::decode<std::int64_t>(json::parse("1e300")), JsonCodingError);
}

TEST(JsonCoding, NonFiniteDoubleIsNotWritten) {
    for (double bad :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        auto sample = validSample();
        sample.ratio = bad;
        EXPECT_THROW(encodeJsonText(sample), JsonCodingError);
    }
    EXPECT_THROW(json::decode<float>(json::parse("1e300")), JsonCodingError);
}

TEST(JsonCoding, FloatIsWrittenAsItsShortestTextAndReadsBackExactly) {
    // Widened to double, 0.1f would print as 0.10000000149011612; the expected text is the
    // shortest that leads back to the same float. 16777217 is 2^24 + 1, which a float cannot hold,
    // so that literal is already 16777216.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {1.0e-45f, "1e-45"},  // the smallest subnormal
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {16777217.0f, "16777216.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::dump(json::encode(c.value)), c.text) << c.text;
        const float back = json::decode<float>(json::parse(json::dump(json::encode(c.value))));
        // Bytes are compared because == would accept 0.0 in place of -0.0.
        EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << c.text;
    }
    // Walks up from 0.0078125, the float with these first bits, taking every third float for 1366
    // round trips.
    for (std::uint32_t bits = 0x3c000000; bits < 0x3c000000 + 4096; bits += 3) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        EXPECT_EQ(json::decode<float>(json::parse(json::dump(json::encode(value)))), value);
    }
    // Just below the first value that rounds to infinity still reads as the largest float.
    EXPECT_EQ(json::decode<float>(json::parse("3.4028235677973362e38")),
              std::numeric_limits<float>::max());
    // Read as a double, this is the midpoint between the largest float and 2^128. Narrowing would
    // round it to infinity, so it must be refused.
    EXPECT_THROW(json::decode<float>(json::parse("3.4028235677973366e38")), JsonCodingError);
    EXPECT_THROW(json::encode(std::numeric_limits<float>::quiet_NaN()), JsonCodingError);
}

TEST(JsonCoding, CanonicalFormSortsEveryLevelAndLeavesSlashes) {
    auto j = json::parse(R"({"b":{"z":1,"a":"x/y"},"a":[{"d":true,"c":null}]})");
    EXPECT_EQ(json::canonicalDump(j), R"({"a":[{"c":null,"d":true}],"b":{"a":"x/y","z":1}})");
}

TEST(JsonCoding, InvalidTextFailsWithAnErrorNotACrash) {
    // Besides cut-off texts, the list has a byte that never occurs in UTF-8 and an extra brace
    // after a complete object.
    for (const char* text : {"", "{", "[1,", "{\"a\":\"\xff\"}", "nul", "{\"a\":1}}"}) {
        EXPECT_THROW(json::parse(text), JsonCodingError) << text;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
