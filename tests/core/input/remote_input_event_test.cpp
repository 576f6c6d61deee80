/*
 * Pins the JSON form of input events and the properties derived from them. The golden table drives
 * encoding and decoding from the same rows, and further tests separate what decoding tolerates
 * from what it refuses. A second table lists, event by event, the answers that decide how input is
 * admitted. The rate limiter and grant tests build on these same event kinds, so a changed answer
 * here shifts behaviour there too.
 */
#include "core/input/remote_input_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Event = RemoteInputEvent;
using Caps = RemoteInputCapabilities;

const DeviceID kDisplay{*Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9")};
// Identifiers are written as an object with a rawValue key, not as a bare string; the refusal
// table below checks that the bare form fails.
const std::string kDisplayJson = R"({"rawValue":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"})";

// One event with its exact JSON. The text is compared character by character, so field order and
// number formatting belong to the contract.
struct GoldenCase {
    const char* what;
    Event event;
    std::string json;
};

// Values are picked so that swapped fields show up: deltas differ in sign or size, and enum
// members are mostly non-zero, such as right = 1, momentumChanged = 5 and cancelled = 3. The touch
// row also pins that a whole double is written as 1.0.
std::vector<GoldenCase> goldenCases() {
    return {
        {"pointerMove", Event{Event::PointerMove{kDisplay, 0.25, 0.75}},
         R"({"pointerMove":{"display":)" + kDisplayJson +
             R"(,"normalizedX":0.25,"normalizedY":0.75}})"},
        {"relativePointerMove", Event{Event::RelativePointerMove{3.5, -1.5}},
         R"({"relativePointerMove":{"deltaX":3.5,"deltaY":-1.5}})"},
        {"pointerButton", Event{Event::Button{PointerButton::right, InputPhase::began, 1}},
         R"({"pointerButton":{"button":1,"phase":0,"clickCount":1}})"},
        {"scroll", Event{Event::Scroll{0.5, -12.25, true, RemoteScrollPhase::momentumChanged}},
         R"({"scroll":{"deltaX":0.5,"deltaY":-12.25,"precise":true,"phase":5}})"},
        {"key",
         Event{Event::Key{4, false, ModifierKeys{ModifierKeys::shift, ModifierKeys::command}}},
         R"({"key":{"keyCode":4,"isDown":false,"modifiers":9}})"},
        {"keyStroke", Event{Event::KeyStroke{5, ModifierKeys::capsLock}},
         R"({"keyStroke":{"keyCode":5,"modifiers":16}})"},
        {"text", Event{Event::Text{"안녕 \"hi\""}}, R"({"text":{"_0":"안녕 \"hi\""}})"},
        {"touch", Event{Event::Touch{kDisplay, 15, InputPhase::cancelled, 1.0, 0.5}},
         R"({"touch":{"display":)" + kDisplayJson +
             R"(,"id":15,"phase":3,"normalizedX":1.0,"normalizedY":0.5}})"},
    };
}

TEST(RemoteInputEventJson, EncodesEveryCaseInItsWireForm) {
    for (const auto& c : goldenCases()) {
        EXPECT_EQ(encodeJsonText(c.event), c.json) << c.what;
        // Decoding the same text must give back an equal event, so encoder and decoder cannot
        // drift apart together unnoticed.
        EXPECT_EQ(decodeJsonText<Event>(c.json), c.event) << c.what;
    }
}

TEST(RemoteInputEventJson, IgnoresKeysThatNameNoCase) {
    // Only keys that name a known case are counted. Here "future" is skipped and one case remains,
    // so the event decodes; the unknown "extra" field inside the payload is skipped as well.
    auto event = decodeJsonText<Event>(
        R"({"future":1,"relativePointerMove":{"deltaX":1,"deltaY":2,"extra":true}})");
    EXPECT_EQ(event, (Event{Event::RelativePointerMove{1, 2}}));
}

TEST(RemoteInputEventJson, RangesAreLeftToTheEnvelopeCheck) {
    // The named modifiers add up to 31, so 64 is an undefined bit, yet decoding keeps it.
    // Rejecting it here would move a range rule into the wrong layer.
    auto event = decodeJsonText<Event>(R"({"keyStroke":{"keyCode":65535,"modifiers":64}})");
    EXPECT_EQ(event, (Event{Event::KeyStroke{65535, ModifierKeys(64)}}));
}

TEST(RemoteInputEventJson, RefusesMalformedEvents) {
    struct Case {
        const char* what;
        const char* json;
        // Set only where the message itself matters; an empty reason accepts a JsonCodingError
        // with whatever text.
        std::optional<std::string> reason;
    };
    const std::string keys(kInvalidNumberOfKeysMessage);
    // The first three rows must report the key count even though the payloads are empty or
    // unknown, so the count is judged before missing fields can be. The numeric rows sit just
    // outside what is accepted: phase 4 follows cancelled, which is 3, and a click count of 256
    // must fail rather than wrap to 0.
    const Case cases[] = {
        {"two cases", R"({"pointerMove":{},"touch":{}})", keys},
        {"no case", R"({})", keys},
        {"only unknown keys", R"({"swipe":{"deltaX":1}})", keys},
        {"button 3", R"({"pointerButton":{"button":3,"phase":0,"clickCount":1}})", {}},
        {"phase 4", R"({"pointerButton":{"button":0,"phase":4,"clickCount":1}})", {}},
        {"scroll phase 7", R"({"scroll":{"deltaX":0,"deltaY":0,"precise":false,"phase":7}})", {}},
        {"phase as name", R"({"pointerButton":{"button":0,"phase":"began","clickCount":1}})", {}},
        {"click count 256", R"({"pointerButton":{"button":0,"phase":0,"clickCount":256}})", {}},
        {"missing field", R"({"relativePointerMove":{"deltaX":1}})", {}},
        {"text without _0", R"({"text":{"value":"a"}})", {}},
        {"text as bare string", R"({"text":"a"})", {}},
        {"negative touch id",
         R"({"touch":{"display":{"rawValue":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"},"id":-1,"phase":0,"normalizedX":0,"normalizedY":0}})",
         {}},
        {"display as bare UUID",
         R"({"pointerMove":{"display":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","normalizedX":0,"normalizedY":0}})",
         {}},
        {"not an object", R"(["key"])", {}},
    };
    for (const auto& c : cases) {
        try {
            decodeJsonText<Event>(c.json);
            // Reached only when decoding did not throw. Without this line a malformed event that
            // decodes would pass unnoticed.
            ADD_FAILURE() << c.what << " decoded";
        } catch (const JsonCodingError& error) {
            if (c.reason) {
                EXPECT_EQ(error.reason(), *c.reason) << c.what;
            }
        }
    }
}

// Each row states all five derived answers for one event, so adding an event kind or a phase means
// deciding every one of them.
TEST(RemoteInputEvent, DerivedPropertiesDecideAdmission) {
    struct Case {
        const char* what;
        Event event;
        // True for motion that may be shed under load. Beginnings and endings are not continuous,
        // since losing one would leave the receiving side in the wrong state.
        bool continuous;
        bool pointerMotion;
        // Empty when no capability can admit the event, as for text; that differs from needing
        // none.
        std::optional<Caps> capability;
        std::optional<DeviceID> display;
        // True when the event lets go of something, including by cancellation. The rate limiter
        // lets these through even when its limits are used up, so a wrong false here could leave a
        // button or key held.
        bool releaseEdge;
    };
    // The helpers hold the other fields constant, so rows of one kind differ only in button or
    // phase.
    auto button = [](PointerButton b, InputPhase p) { return Event{Event::Button{b, p, 1}}; };
    auto scroll = [](RemoteScrollPhase p) { return Event{Event::Scroll{0, 1, true, p}}; };
    auto touch = [](InputPhase p) { return Event{Event::Touch{kDisplay, 0, p, 0.5, 0.5}}; };
    // Some rows are easy to get wrong: the middle button asks for primaryClick, not
    // secondaryClick; a changed touch is continuous but is not pointer motion; and a relative move
    // has no target display, while an absolute one does.
    const Case cases[] = {
        {"pointerMove", Event{Event::PointerMove{kDisplay, 0, 0}}, true, true,
         Caps::pointerMovement, kDisplay, false},
        {"relativePointerMove", Event{Event::RelativePointerMove{1, 1}}, true, true,
         Caps::pointerMovement, std::nullopt, false},
        {"left press", button(PointerButton::left, InputPhase::began), false, false,
         Caps::primaryClick, std::nullopt, false},
        {"middle press", button(PointerButton::middle, InputPhase::began), false, false,
         Caps::primaryClick, std::nullopt, false},
        {"right release", button(PointerButton::right, InputPhase::ended), false, false,
         Caps::secondaryClick, std::nullopt, true},
        {"left cancelled", button(PointerButton::left, InputPhase::cancelled), false, false,
         Caps::primaryClick, std::nullopt, true},
        {"scroll began", scroll(RemoteScrollPhase::began), false, false, Caps::scroll, std::nullopt,
         false},
        {"scroll changed", scroll(RemoteScrollPhase::changed), true, false, Caps::scroll,
         std::nullopt, false},
        {"scroll ended", scroll(RemoteScrollPhase::ended), false, false, Caps::scroll, std::nullopt,
         true},
        {"scroll cancelled", scroll(RemoteScrollPhase::cancelled), false, false, Caps::scroll,
         std::nullopt, true},
        {"momentum began", scroll(RemoteScrollPhase::momentumBegan), false, false, Caps::scroll,
         std::nullopt, false},
        {"momentum changed", scroll(RemoteScrollPhase::momentumChanged), true, false, Caps::scroll,
         std::nullopt, false},
        {"momentum ended", scroll(RemoteScrollPhase::momentumEnded), false, false, Caps::scroll,
         std::nullopt, true},
        {"key down", Event{Event::Key{4, true, {}}}, false, false, Caps::keyboard, std::nullopt,
         false},
        {"key up", Event{Event::Key{4, false, {}}}, false, false, Caps::keyboard, std::nullopt,
         true},
        {"keyStroke", Event{Event::KeyStroke{4, {}}}, false, false, Caps::keyboard, std::nullopt,
         false},
        {"text", Event{Event::Text{"a"}}, false, false, std::nullopt, std::nullopt, false},
        {"touch began", touch(InputPhase::began), false, false, Caps::touch, kDisplay, false},
        {"touch changed", touch(InputPhase::changed), true, false, Caps::touch, kDisplay, false},
        {"touch ended", touch(InputPhase::ended), false, false, Caps::touch, kDisplay, true},
        {"touch cancelled", touch(InputPhase::cancelled), false, false, Caps::touch, kDisplay,
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.isContinuousMotion(), c.continuous) << c.what;
        EXPECT_EQ(c.event.isPointerMotion(), c.pointerMotion) << c.what;
        EXPECT_EQ(c.event.requiredCapability(), c.capability) << c.what;
        EXPECT_EQ(c.event.targetDisplayID(), c.display) << c.what;
        EXPECT_EQ(c.event.isReleaseEdge(), c.releaseEdge) << c.what;
    }
}

TEST(RemoteInputEvent, EqualityComparesCaseAndFields) {
    // Both events start with the numbers 1 and 2, so only the case tells them apart.
    EXPECT_NE((Event{Event::RelativePointerMove{1, 2}}), (Event{Event::Scroll{1, 2, false, {}}}));
    EXPECT_NE((Event{Event::Key{4, true, {}}}), (Event{Event::Key{4, true, ModifierKeys::shift}}));
    // Fields compare as doubles, and NaN never equals itself, so an event holding NaN differs even
    // from an identically built one. Code that looks for a repeated event by equality will not
    // find such a one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE((Event{Event::RelativePointerMove{nan, 0}}),
              (Event{Event::RelativePointerMove{nan, 0}}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
