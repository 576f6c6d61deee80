// The simulated receiver's input scripts: what each line becomes, and one
// clear error for every bad line.
#include "tools/receiver-sim/input/input_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Event = RemoteInputEvent;
using Step = InputScriptStep;

// Leaves the second member of `Step::Send` at its default, so these values match only lines sent
// in the ordinary form. The `rel-json` row has to spell its step out because it sets that flag.
Step::Send sends(std::vector<Event> events) {
    return Step::Send{std::move(events)};
}

// Each row is parsed as a script of its own, with a time in front and a comment behind, so every
// command is also checked for its time, its line number and the text kept in `written`.
TEST(InputScript, EachLineBecomesItsStep) {
    struct Case {
        const char* line;
        Step::Action action;
    };
    // Several rows pin defaults: a click without arguments is the left button with count 1, a
    // flood without a third number gets 4, and a replay without a number gets 1. A click makes a
    // began and an ended event, while press and release make one each. Typed characters turn into
    // keyboard usages: H is 11 with shift, i is 12, the space is 44 and 0 is 39.
    const std::vector<Case> cases = {
        {"move 0.5 0.25", sends({{Event::PointerMove{{}, 0.5, 0.25}}})},
        // Out of range is a fault the script may mean to send.
        {"move 1.5 -1", sends({{Event::PointerMove{{}, 1.5, -1}}})},
        {"rel 2000.5 -3", sends({{Event::RelativePointerMove{2000.5, -3}}})},
        {"rel-json 2000.5 0",
         Step::Send{{{Event::RelativePointerMove{2000.5, 0}}}, /*inJsonForm=*/true}},
        {"click", sends({{Event::Button{PointerButton::left, InputPhase::began, 1}},
                         {Event::Button{PointerButton::left, InputPhase::ended, 1}}})},
        {"click right 2", sends({{Event::Button{PointerButton::right, InputPhase::began, 2}},
                                 {Event::Button{PointerButton::right, InputPhase::ended, 2}}})},
        {"press middle", sends({{Event::Button{PointerButton::middle, InputPhase::began, 1}}})},
        {"release", sends({{Event::Button{PointerButton::left, InputPhase::ended, 1}}})},
        {"key 40", sends({{Event::KeyStroke{40, {}}}})},
        {"key 4 down 32", sends({{Event::Key{4, true, ModifierKeys(32)}}})},
        {"key 4 up", sends({{Event::Key{4, false, {}}}})},
        {"type Hi 0", sends({{Event::KeyStroke{11, ModifierKeys::shift}},
                             {Event::KeyStroke{12, {}}},
                             {Event::KeyStroke{44, {}}},
                             {Event::KeyStroke{39, {}}}})},
        {"text hello there", sends({{Event::Text{"hello there"}}})},
        {"scroll 0 -120", sends({{Event::Scroll{0, -120, false, RemoteScrollPhase::began}}})},
        {"scroll 1 2 precise", sends({{Event::Scroll{1, 2, true, RemoteScrollPhase::began}}})},
        {"touch 3 changed 0.1 0.9", sends({{Event::Touch{{}, 3, InputPhase::changed, 0.1, 0.9}}})},
        {"flood 1000 1", Step::Flood{1000, 1, 4}},
        {"flood 5 0.5 11", Step::Flood{5, 0.5, 11}},
        {"replay", Step::Replay{1}},
        {"replay 3", Step::Replay{3}},
        {"window here", Step::Window{WindowTransferDestination::receiverDisplay}},
        {"window back", Step::Window{WindowTransferDestination::macPrimaryDisplay}},
        {"release-all", Step::ReleaseAll{}},
        {"close-cursor", Step::CloseCursor{}},
        {"cursor-ready bad", Step::CursorReady{Step::CursorReady::Fault::bad}},
        {"cursor-ready foreign", Step::CursorReady{Step::CursorReady::Fault::foreign}},
        {"cursor-ready changed", Step::CursorReady{Step::CursorReady::Fault::changed}},
        {"foreign-grant", Step::Fault::foreignGrant},
        {"unissued-ack", Step::Fault::unissuedAcknowledgement},
        {"ungranted-ack", Step::Fault::ungrantedAcknowledgement},
        {"other-display", Step::Fault::otherDisplay},
        {"beyond-descriptor", Step::Fault::beyondDescriptor},
    };
    for (const auto& c : cases) {
        auto parsed = InputScript::parse(std::string("1.25 ") + c.line + "  # a comment");
        // `std::get` throws if the parser returned errors instead, so this has to stop the test
        // first. The size check below guards `steps[0]` in the same way.
        ASSERT_TRUE(std::holds_alternative<InputScript>(parsed)) << c.line;
        const auto& steps = std::get<InputScript>(parsed).steps;
        ASSERT_EQ(steps.size(), 1u) << c.line;
        EXPECT_EQ(steps[0].action, c.action) << c.line;
        // Exact comparison works because 1.25 has an exact binary form; a time such as 0.1 would
        // rest on how it was rounded.
        EXPECT_EQ(steps[0].at, 1.25) << c.line;
        EXPECT_EQ(steps[0].line, 1) << c.line;
        // `written` holds the command alone: no time, no trailing blanks and no comment.
        EXPECT_EQ(steps[0].written, c.line);
    }
}

// A silence adds its length to the time of each later line and makes no step itself. Comment lines
// and blank lines make no step either, but they still count towards `line`.
TEST(InputScript, SilencesPushLaterLinesBackAndBlankLinesCountForLineNumbers) {
    auto parsed = InputScript::parse(
        "# the demo\n"
        "\n"
        "0 move 0.5 0.5\n"
        "1 silence 2.5\n"
        "1 click\n"
        "2 flood 10 1\n");
    ASSERT_TRUE(std::holds_alternative<InputScript>(parsed));
    const auto& script = std::get<InputScript>(parsed);
    ASSERT_EQ(script.steps.size(), 3u);
    EXPECT_EQ(script.steps[0].line, 3);
    // Written at 1 and pushed back by 2.5. The flood written at 2 is still accepted after it, so
    // the order check doesn't hold a written time against a shifted one.
    EXPECT_EQ(script.steps[1].at, 3.5);
    EXPECT_EQ(script.steps[1].line, 5);
    EXPECT_EQ(script.steps[2].at, 4.5);
    // The flood starts at 2 + 2.5 = 4.5 and lasts 1 s, so the script runs until its last step is
    // over, not just until that step starts.
    EXPECT_EQ(script.duration(), 5.5);
}

// The rows are parsed twice: first as one script, which shows that parsing goes on after a bad
// line and numbers each error, then one by one, which shows that no message depends on its
// neighbours.
TEST(InputScript, EveryBadLineGetsItsOwnError) {
    struct Case {
        const char* line;
        const char* error;
    };
    // Rows after the first two all start at 3 s, so none adds an error about time order. Whole
    // numbers have their own upper limit per argument: 255 for a click count, 65535 for a key,
    // 10000 for a replay and 100000 for a flood.
    const std::vector<Case> cases = {
        {"soon move 0 0", "a line starts with its time in seconds, not 'soon'"},
        {"-1 move 0 0", "a line starts with its time in seconds, not '-1'"},
        {"3", "nothing to do at 3 s"},
        {"3 jump", "'jump' is not something a script does"},
        {"3 cursor-ready late", "'late' is not bad, foreign or changed"},
        {"3 move 0.5", "move needs X and Y"},
        {"3 move 0.5 abc", "'abc' is not a number"},
        {"3 move 0.5 0.5 0.5", "'0.5' is more than move takes"},
        {"3 click sideways", "'sideways' is no button (left, right or middle)"},
        {"3 click left many", "'many' is not a whole number from 0 to 255"},
        {"3 key", "key needs a keyboard usage"},
        {"3 key 70000", "'70000' is not a whole number from 0 to 65535"},
        {"3 key 4 sideways", "'sideways' is not down, up or stroke"},
        {"3 type", "type needs text"},
        {"3 type a;b", "';' cannot be typed"},
        {"3 touch 1 wiggle 0 0", "'wiggle' is no phase (began, changed, ended, cancelled)"},
        {"3 touch 1 began 0", "touch needs ID, phase, X and Y"},
        {"3 silence -1", "a silence lasts 0 seconds or more"},
        {"3 flood 10", "flood needs COUNT and SECONDS"},
        {"3 flood 200000 1", "'200000' is not a whole number from 0 to 100000"},
        {"3 window left", "'left' is not here or back"},
        {"3 replay twice", "'twice' is not a whole number from 0 to 10000"},
        {"3 release-all now", "'now' is more than release-all takes"},
    };
    // One good line comes first, so row i stands on line i + 2 of the script.
    std::string text = "0 move 0 0\n";
    for (const auto& c : cases) text += std::string(c.line) + "\n";
    text += "2 click\n";  // after lines at 3 s
    auto parsed = InputScript::parse(text);
    ASSERT_TRUE(std::holds_alternative<std::vector<InputScriptError>>(parsed));
    const auto& errors = std::get<std::vector<InputScriptError>>(parsed);
    // One error per bad line, none for the good first line, and one more for the click that goes
    // back in time.
    ASSERT_EQ(errors.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(errors[i], (InputScriptError{static_cast<int>(i) + 2, cases[i].error}))
            << cases[i].line;
    }
    // The only line that parsed before this one is at 0 s, so the complaint shows that the time of
    // a line still counts when its command is refused.
    EXPECT_EQ(errors.back().description(), "line " + std::to_string(cases.size() + 2) +
                                               ": its time 2 comes before the line above's");

    // Read on their own, each gets its own text.
    for (const auto& c : cases) {
        // The row is passed without a newline, so this also covers a last line that isn't
        // terminated.
        auto alone = InputScript::parse(c.line);
        ASSERT_TRUE(std::holds_alternative<std::vector<InputScriptError>>(alone)) << c.line;
        const auto& only = std::get<std::vector<InputScriptError>>(alone);
        ASSERT_EQ(only.size(), 1u) << c.line;
        EXPECT_EQ(only[0].description(), std::string("line 1: ") + c.error);
    }
    // An unreadable file comes back as the same list of errors, but its description has no line
    // number in front.
    auto missing = InputScript::load("/nonexistent/script");
    ASSERT_TRUE(std::holds_alternative<std::vector<InputScriptError>>(missing));
    EXPECT_EQ(std::get<std::vector<InputScriptError>>(missing)[0].description(),
              "cannot read /nonexistent/script");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
