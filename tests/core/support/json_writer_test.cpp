/*
 * Checks that JsonWriter appends to a byte buffer exactly the text json::dump gives for the same
 * value, with dump itself as the reference instead of fixed strings. One writer serves several
 * values in a row, and after a failed append it must still write the next value correctly.
 */
#include "core/support/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The writer must give the very bytes of json::dump, whatever the value: the
// wire form of every frame body depends on it.
TEST(JsonWriter, WritesWhatDumpWritesAfterWhatTheBufferHolds) {
    const Json cases[] = {
        Json::parse(R"({"requestKeyFrame":{"receiver":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}})"),
        Json::parse(R"({"z":1,"a":[true,false,null],"m":{"b":-2,"a":18446744073709551615}})"),
        Json::parse(R"({"ratio":0.1,"big":1e300,"small":-5e-324,"whole":600.0,"neg":-0.0})"),
        Json::parse(R"({"text":"안녕 \"quoted\" \\ / \n\t\u0001 é"})"),
        Json::object(),
        Json::array(),
        Json("bare string"),
        Json(42),
    };
    JsonWriter writer;
    for (const auto& value : cases) {
        // The two bytes already in the buffer show that append adds at the end instead of
        // clearing.
        Bytes out = {'<', '>'};
        writer.append(value, out);
        EXPECT_EQ(textOf(out), "<>" + json::dump(value)) << json::dump(value);
    }
}

TEST(JsonWriter, InvalidUtf8FailsAsDumpDoesAndTheWriterCarriesOn) {
    const Json bad = Json::object({{"name", std::string("\xff\xfe")}});
    std::string dumpMessage;
    try {
        json::dump(bad);
    } catch (const JsonCodingError& error) {
        dumpMessage = error.what();
    }
    // An empty message means dump did not throw, and the comparison below would have no reference.
    ASSERT_FALSE(dumpMessage.empty());

    JsonWriter writer;
    Bytes out;
    try {
        writer.append(bad, out);
        ADD_FAILURE() << "invalid UTF-8 was written";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(std::string(error.what()), dumpMessage);
    }
    // The test leaves open what the failed append put in out, so the same writer gets a fresh
    // buffer.
    Bytes next;
    writer.append(Json::object({{"ok", true}}), next);
    EXPECT_EQ(textOf(next), R"({"ok":true})");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
