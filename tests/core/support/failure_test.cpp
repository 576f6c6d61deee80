/*
 * Checks how an error becomes a domain and number to recognise it by, a text a person may read,
 * and a detail for the log. Enums get their case names, and some also texts, through macros;
 * Failure::of builds from a case, make from loose parts, ofSystemError from an error code and
 * ofException from something caught. userErrorText picks the text for a status line, and
 * ofException must show that same choice while keeping the original words in the detail.
 */
#include "core/support/failure.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "core/support/user_error_text.hpp"

namespace quorvel {

enum class FailureTestErrorCase { quiet, spoken };
QUORVEL_ENUM_NAMES(FailureTestErrorCase, "quiet", "spoken");
// An empty text means the case has none of its own, which sends quiet to the generic text with its
// domain and number.
QUORVEL_ERROR_TEXTS(FailureTestErrorCase, "", "말하는 오류입니다.");

// Shares both the case name and the number 0 with FailureTestErrorCase::quiet, so only the domain
// can tell the two apart.
enum class OtherErrorCase { quiet };
QUORVEL_ENUM_NAMES(OtherErrorCase, "quiet");

namespace QUORVEL_TEST_FILE {

TEST(Failure, ShowsTheCaseTextOrTheGenericTextAndKeepsLibraryWordsInTheDetail) {
    auto spoken = Failure::of(FailureTestErrorCase::spoken, "EPIPE: Broken pipe");
    EXPECT_EQ(spoken.domain, "FailureTestError");
    EXPECT_EQ(spoken.code, 1);
    EXPECT_EQ(spoken.userText, "말하는 오류입니다.");
    EXPECT_EQ(spoken.detail, "EPIPE: Broken pipe");
    EXPECT_EQ(spoken.logText(), "FailureTestError 1: EPIPE: Broken pipe");

    auto quiet = Failure::of(FailureTestErrorCase::quiet);
    EXPECT_EQ(quiet.userText, "작업을 완료할 수 없습니다. (FailureTestError 오류 0.)");
    // An empty user text selects the generic one; the library's words must not slip into userText.
    EXPECT_EQ(Failure::make("AvahiError", -15, {}, "Local name collision").userText,
              genericFailureText("AvahiError", -15));
    // The name of the error's category becomes the domain, and make_error_code on a std::errc
    // yields the generic category.
    auto refused = Failure::ofSystemError(std::make_error_code(std::errc::connection_refused));
    EXPECT_EQ(refused.userText, genericFailureText("generic", ECONNREFUSED));
    EXPECT_EQ(refused.detail, std::make_error_code(std::errc::connection_refused).message());
}

TEST(Failure, KnowsItsCaseOnlyWithinItsOwnDomain) {
    auto quiet = Failure::of(FailureTestErrorCase::quiet);
    EXPECT_TRUE(quiet.is(FailureTestErrorCase::quiet));
    EXPECT_FALSE(quiet.is(FailureTestErrorCase::spoken));
    EXPECT_FALSE(quiet.is(OtherErrorCase::quiet));  // same number, another error
    EXPECT_EQ(quiet.caseOf<FailureTestErrorCase>(), FailureTestErrorCase::quiet);
    EXPECT_EQ(quiet.caseOf<OtherErrorCase>(), std::nullopt);
    // The domain matches but no case has the number 7, so the lookup must answer nullopt and not
    // cast the number into the enum.
    auto outOfRange = Failure::make("FailureTestError", 7, "x");
    EXPECT_EQ(outOfRange.caseOf<FailureTestErrorCase>(), std::nullopt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel

namespace quorvel {

// Of these two enums only the second has texts registered, which decides whether its case may be
// shown to a person.
enum class TextlessCase { first };
enum class TextedCase { first };
QUORVEL_ENUM_NAMES(TextlessCase, "first");
QUORVEL_ENUM_NAMES(TextedCase, "first");
QUORVEL_ERROR_TEXTS(TextedCase, "첫 번째 경우의 글입니다.");
namespace QUORVEL_TEST_FILE {

// A status line reads Korean: the host's own texts pass, identifiers, the
// standard library's and the libraries' English texts do not.
TEST(UserErrorText, OnlyTextsWrittenForAPersonAreShown) {
    const std::string unexpected(kUnexpectedErrorText);
    EXPECT_EQ(userErrorText(CaseError<TextedCase>(TextedCase::first)), "첫 번째 경우의 글입니다.");
    EXPECT_EQ(userErrorText(CaseError<TextlessCase>(TextlessCase::first)), unexpected)
        << "not TextlessError.first";
    EXPECT_EQ(userErrorText(std::out_of_range("map::at")), unexpected);
    EXPECT_EQ(userErrorText(std::system_error(std::make_error_code(std::errc::connection_refused))),
              "시스템 오류가 발생했습니다(오류 " + std::to_string(ECONNREFUSED) + ").")
        << "not \"Connection refused\"";
    EXPECT_EQ(userErrorText(std::runtime_error("Brelvane 기기 오류")), "Brelvane 기기 오류");
    EXPECT_EQ(userErrorText(std::make_exception_ptr(std::bad_alloc())), unexpected);
    EXPECT_EQ(userErrorText(std::make_exception_ptr(42)), unexpected) << "no std::exception";
    // Rethrowing a null exception_ptr is undefined, so it has to be recognised beforehand and
    // still get a text.
    EXPECT_EQ(userErrorText(std::exception_ptr()), unexpected);
    EXPECT_FALSE(isTextForAPerson("\xED\x95"));  // a cut-off scalar is no letter
    EXPECT_TRUE(isTextForAPerson("iPad 연결"));
}

// A caught exception keeps the text its status line showed and its case;
// its own words stay in the detail.
TEST(FailureOfException, KeepsTheShownTextAndTheCase) {
    const std::string unexpected(kUnexpectedErrorText);
    struct Case {
        const char* what;
        // Held as exception_ptr so that one table can carry a thrown int beside the standard
        // exceptions.
        std::exception_ptr error;
        std::string domain;
        int code;
        std::string userText;
        std::string detail;
    };
    const std::error_code refused = std::make_error_code(std::errc::connection_refused);
    const Case cases[] = {
        {"own text", std::make_exception_ptr(CaseError<TextedCase>(TextedCase::first)), "Error", 0,
         "첫 번째 경우의 글입니다.", "첫 번째 경우의 글입니다."},
        {"Korean runtime error", std::make_exception_ptr(std::runtime_error("캡처 오류")), "Error",
         0, "캡처 오류", "캡처 오류"},
        {"English runtime error", std::make_exception_ptr(std::runtime_error("avcodec: EINVAL")),
         "Error", 0, unexpected, "avcodec: EINVAL"},
        {"system error", std::make_exception_ptr(std::system_error(refused)), "generic",
         ECONNREFUSED, "시스템 오류가 발생했습니다(오류 " + std::to_string(ECONNREFUSED) + ").",
         std::system_error(refused).what()},
        {"no std::exception", std::make_exception_ptr(42), "Error", 0, unexpected, ""},
    };
    for (const auto& c : cases) {
        const Failure failure = Failure::ofException(c.error);
        EXPECT_EQ(failure.domain, c.domain) << c.what;
        EXPECT_EQ(failure.code, c.code) << c.what;
        EXPECT_EQ(failure.userText, c.userText) << c.what;
        EXPECT_EQ(failure.detail, c.detail) << c.what;
    }
    // Passed as its own type, the error keeps its domain and case. Through an exception_ptr, the
    // first row above expects a CaseError to come out as domain "Error", number 0, with its text
    // intact.
    const auto textless = Failure::ofException(CaseError<TextlessCase>(TextlessCase::first));
    EXPECT_TRUE(textless.is(TextlessCase::first));
    EXPECT_EQ(textless.userText, unexpected) << "as the status line showed it";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
