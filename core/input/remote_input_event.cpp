#include "core/input/remote_input_event.hpp"

#include <array>
#include <string_view>

namespace quorvel {
namespace {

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
    return std::visit(
        Overloaded{
            [](const PointerMove&) -> std::optional<Caps> { return Caps::pointerMovement; },
            [](const RelativePointerMove&) -> std::optional<Caps> { return Caps::pointerMovement; },
            [](const Button& b) -> std::optional<Caps> {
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
    return std::visit(Overloaded{
                          [&](const Button& b) { return ends(b.phase); },
                          [](const Scroll& s) { return isTerminal(s.phase); },
                          [](const Key& k) { return !k.isDown; },
                          [&](const Touch& t) { return ends(t.phase); },
                          [](const auto&) { return false; },
                      },
                      value);
}

void to_json(Json& j, const RemoteInputEvent& value) {
    Json payload = Json::object();
    std::visit(Overloaded{
                   [&](const Event::PointerMove& c) {
                       json::put(payload, "display", c.display);
                       json::put(payload, "normalizedX", c.normalizedX);
                       json::put(payload, "normalizedY", c.normalizedY);
                   },
                   [&](const Event::RelativePointerMove& c) {
                       json::put(payload, "deltaX", c.deltaX);
                       json::put(payload, "deltaY", c.deltaY);
                   },
                   [&](const Event::Button& c) {
                       json::put(payload, "button", c.button);
                       json::put(payload, "phase", c.phase);
                       json::put(payload, "clickCount", c.clickCount);
                   },
                   [&](const Event::Scroll& c) {
                       json::put(payload, "deltaX", c.deltaX);
                       json::put(payload, "deltaY", c.deltaY);
                       json::put(payload, "precise", c.precise);
                       json::put(payload, "phase", c.phase);
                   },
                   [&](const Event::Key& c) {
                       json::put(payload, "keyCode", c.keyCode);
                       json::put(payload, "isDown", c.isDown);
                       json::put(payload, "modifiers", c.modifiers);
                   },
                   [&](const Event::KeyStroke& c) {
                       json::put(payload, "keyCode", c.keyCode);
                       json::put(payload, "modifiers", c.modifiers);
                   },
                   [&](const Event::Text& c) { json::put(payload, "_0", c.text); },
                   [&](const Event::Touch& c) {
                       json::put(payload, "display", c.display);
                       json::put(payload, "id", c.id);
                       json::put(payload, "phase", c.phase);
                       json::put(payload, "normalizedX", c.normalizedX);
                       json::put(payload, "normalizedY", c.normalizedY);
                   },
               },
               value.value);
    j = json::singleKeyObject(kCaseNames[value.value.index()], std::move(payload));
}

void from_json(const Json& j, RemoteInputEvent& value) {
    // Keys that name no case are ignored, so a newer peer may add members.
    const json::SingleKey found =
        json::singleCaseKey(j, {"pointerMove", "relativePointerMove", "pointerButton", "scroll",
                                "key", "keyStroke", "text", "touch"});
    const std::string& key = found.key;
    const Json& payload = found.value;
    json::insideCase(key, [&] {
        if (key == "pointerMove") {
            value.value = Event::PointerMove{json::get<DeviceID>(payload, "display"),
                                             json::get<double>(payload, "normalizedX"),
                                             json::get<double>(payload, "normalizedY")};
        } else if (key == "relativePointerMove") {
            value.value = Event::RelativePointerMove{json::get<double>(payload, "deltaX"),
                                                     json::get<double>(payload, "deltaY")};
        } else if (key == "pointerButton") {
            value.value = Event::Button{json::get<PointerButton>(payload, "button"),
                                        json::get<InputPhase>(payload, "phase"),
                                        json::get<std::uint8_t>(payload, "clickCount")};
        } else if (key == "scroll") {
            value.value = Event::Scroll{json::get<double>(payload, "deltaX"),
                                        json::get<double>(payload, "deltaY"),
                                        json::get<bool>(payload, "precise"),
                                        json::get<RemoteScrollPhase>(payload, "phase")};
        } else if (key == "key") {
            value.value = Event::Key{json::get<std::uint16_t>(payload, "keyCode"),
                                     json::get<bool>(payload, "isDown"),
                                     json::get<ModifierKeys>(payload, "modifiers")};
        } else if (key == "keyStroke") {
            value.value = Event::KeyStroke{json::get<std::uint16_t>(payload, "keyCode"),
                                           json::get<ModifierKeys>(payload, "modifiers")};
        } else if (key == "text") {
            value.value = Event::Text{json::get<std::string>(payload, "_0")};
        } else if (key == "touch") {
            value.value = Event::Touch{
                json::get<DeviceID>(payload, "display"), json::get<std::uint32_t>(payload, "id"),
                json::get<InputPhase>(payload, "phase"), json::get<double>(payload, "normalizedX"),
                json::get<double>(payload, "normalizedY")};
        } else {
            json::unknownCase("RemoteInputEvent", key);
        }
    });
}

}  // namespace quorvel
