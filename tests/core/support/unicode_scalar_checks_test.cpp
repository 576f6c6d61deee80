#include <gtest/gtest.h>

#include <string>

#include "core/support/unicode_text.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The scalar-by-scalar checks, each over well-formed text, text with a
// malformed sequence in the middle and at the end, and the empty text.
TEST(UnicodeText, ScalarChecksTreatMalformedSequencesAsTheirRuleSays) {
    struct Case {
        std::string text;
        bool validUTF8, whitespace, alphanumericOnly;
        std::string lowercased;
    };
    const Case cases[] = {
        {"", true, false, true, ""},
        {"Ab9", true, false, true, "ab9"},
        {"거실 iPad", true, true, false, "거실ipad"},
        {"e\u0301", true, false, true, "e\u0301"},
        {"A\u2028b", true, true, false, "ab"},
        {"A\xff"
         "b",
         false, false, false, "ab"},
        {"A\xff \xc3", false, true, false, "a"},
        {"\xe2\x80", false, false, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUTF8(c.text), c.validUTF8) << c.text;
        EXPECT_EQ(containsWhitespaceOrNewline(c.text), c.whitespace) << c.text;
        EXPECT_EQ(isAlphanumericOnly(c.text), c.alphanumericOnly) << c.text;
        EXPECT_EQ(lowercasedAlphanumerics(c.text), c.lowercased) << c.text;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
