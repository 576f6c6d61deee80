/*
 * Answers questions about an input event for code that admits or sheds it, and defines the JSON
 * form of the event and its payloads. Each query looks at which alternative the variant holds and,
 * where that is not enough, at the payload's phase, button or key state. The queries change
 * nothing and check no ranges.
 */
#include "core/input/remote_input_event.hpp"

#include <array>
#include <string_view>

#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {
namespace {

// Joins several lambdas into one callable, so std::visit picks by payload type; a lambda naming
// the exact type wins over the generic const auto& one, which acts as the fallback.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

using Event = RemoteInputEvent;

// Case names in the order of the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<Event::Value>> kCaseNames = {
    "pointerMove", "relativePointerMove", "pointerButton", "scroll",
    "key",         "keyStroke",           "text",          "touch",
};

}  // namespace

// Scroll and touch count only while changing: a scroll in momentumChanged gives true, one in
// momentumBegan false, so the start of a gesture is never treated as sheddable.
bool RemoteInputEvent::isContinuousMotion() const {
    return std::visit(Overloaded{
                          [](const PointerMove&) { return true; },
                          [](const RelativePointerMove&) { return true; },
                          [](const Scroll& s) { return isContinuousUpdate(s.phase); },
                          [](const Touch& t) { return t.phase == InputPhase::changed; },
                          [](const auto&) { return false; },
                      },
                      value);
}

bool RemoteInputEvent::isPointerMotion() const {
    return std::holds_alternative<PointerMove>(value) ||
           std::holds_alternative<RelativePointerMove>(value);
}

std::optional<RemoteInputCapabilities> RemoteInputEvent::requiredCapability() const {
    using Caps = RemoteInputCapabilities;
    // There is no generic fallback here, so a new alternative without its own lambda fails to
    // compile instead of silently getting an answer.
    return std::visit(
        Overloaded{
            [](const PointerMove&) -> std::optional<Caps> { return Caps::pointerMovement; },
            [](const RelativePointerMove&) -> std::optional<Caps> { return Caps::pointerMovement; },
            [](const Button& b) -> std::optional<Caps> {
                // The middle button shares primaryClick with the left one.
                return b.button == PointerButton::right ? Caps::secondaryClick : Caps::primaryClick;
            },
            [](const Scroll&) -> std::optional<Caps> { return Caps::scroll; },
            [](const Key&) -> std::optional<Caps> { return Caps::keyboard; },
            [](const KeyStroke&) -> std::optional<Caps> { return Caps::keyboard; },
            [](const Text&) -> std::optional<Caps> { return std::nullopt; },
            [](const Touch&) -> std::optional<Caps> { return Caps::touch; },
        },
        value);
}

std::optional<DeviceID> RemoteInputEvent::targetDisplayID() const {
    if (const auto* move = std::get_if<PointerMove>(&value)) return move->display;
    if (const auto* touch = std::get_if<Touch>(&value)) return touch->display;
    return std::nullopt;
}

bool RemoteInputEvent::isReleaseEdge() const {
    auto ends = [](InputPhase phase) {
        return phase == InputPhase::ended || phase == InputPhase::cancelled;
    };
    // A KeyStroke reaches the fallback and is no release, since it has no isDown state to end.
    return std::visit(Overloaded{
                          [&](const Button& b) { return ends(b.phase); },
                          [](const Scroll& s) { return isTerminal(s.phase); },
                          [](const Key& k) { return !k.isDown; },
                          [&](const Touch& t) { return ends(t.phase); },
                          [](const auto&) { return false; },
                      },
                      value);
}

namespace remote_input {

QUORVEL_JSON_FIELDS(PointerMove, display, normalizedX, normalizedY)
QUORVEL_JSON_FIELDS(RelativePointerMove, deltaX, deltaY)
QUORVEL_JSON_FIELDS(Button, button, phase, clickCount)
QUORVEL_JSON_FIELDS(Scroll, deltaX, deltaY, precise, phase)
QUORVEL_JSON_FIELDS(Key, keyCode, isDown, modifiers)
QUORVEL_JSON_FIELDS(KeyStroke, keyCode, modifiers)
QUORVEL_JSON_UNLABELLED(Text, text)
QUORVEL_JSON_FIELDS(Touch, display, id, phase, normalizedX, normalizedY)

}  // namespace remote_input

// Names pair with alternatives by position, so both lists must change together; a name left out
// would still compile, as an empty string.
QUORVEL_JSON_ONE_OF(RemoteInputEvent, value, kCaseNames)

}  // namespace quorvel
