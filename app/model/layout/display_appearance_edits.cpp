#include <algorithm>
#include <functional>

#include "app/model/layout/display_layout_controller.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

// At or below the lower bound is the lower bound, above the upper the upper;
// anything else (NaN included) is left for the check to refuse.
template <class T>
T held(T value, T low, T high) {
    if (value <= low) return low;
    if (value > high) return high;
    return value;
}

}  // namespace

void DisplayLayoutController::applyAppearance(
    const DeviceID& receiver, const std::function<void(DisplayAppearanceConfiguration&)>& change,
    bool reset) {
    const auto& rows = publisher_.state().connectedDisplays;
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const auto& display) { return display.id == receiver; });
    if (row == rows.end()) return;
    DisplayAppearanceConfiguration appearance =
        reset ? DisplayAppearanceConfiguration::neutral(receiver) : row->appearance;
    change(appearance);
    if (!reset) {
        try {
            validate(appearance, receiver);
        } catch (const std::exception& error) {
            setStatusMessage("화면 보정값을 적용하지 않았습니다: " + userErrorText(error));
            return;
        }
    }
    const std::string name = row->name;
    publisher_.publish([&](HostPublishedState& state) {
        for (auto& display : state.connectedDisplays) {
            if (display.id == receiver) {
                display.appearance = appearance;
                break;
            }
        }
    });
    persistence_.saveDisplayAppearance(appearance);
    delegate_.sendDisplayAppearance(appearance);
    setStatusMessage(reset ? "선택한 화면 보정을 초기화하고 iPad의 현재 밝기를 유지합니다."
                           : name + "의 화면 보정값을 적용했습니다.");
}

void DisplayLayoutController::setDisplayPanelBrightness(std::optional<double> value,
                                                        const DeviceID& receiver) {
    applyAppearance(
        receiver,
        [&](DisplayAppearanceConfiguration& a) {
            a.panelBrightness =
                value ? std::optional<double>(held(*value, 0.1, 1.0)) : std::nullopt;
        },
        false);
}

void DisplayLayoutController::increaseDisplayBrightness(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.brightness = held(a.brightness + 0.05, -0.5, 0.5); }, false);
}

void DisplayLayoutController::decreaseDisplayBrightness(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.brightness = held(a.brightness - 0.05, -0.5, 0.5); }, false);
}

void DisplayLayoutController::increaseDisplayContrast(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.contrast = held(a.contrast + 0.05, 0.5, 1.5); }, false);
}

void DisplayLayoutController::decreaseDisplayContrast(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.contrast = held(a.contrast - 0.05, 0.5, 1.5); }, false);
}

void DisplayLayoutController::increaseDisplaySaturation(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.saturation = held(a.saturation + 0.05, 0.0, 2.0); }, false);
}

void DisplayLayoutController::decreaseDisplaySaturation(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.saturation = held(a.saturation - 0.05, 0.0, 2.0); }, false);
}

void DisplayLayoutController::warmDisplayWhitePoint(const DeviceID& receiver) {
    applyAppearance(
        receiver,
        [](auto& a) {
            a.whitePointKelvin = held<std::int64_t>(a.whitePointKelvin - 250, 4000, 8000);
        },
        false);
}

void DisplayLayoutController::coolDisplayWhitePoint(const DeviceID& receiver) {
    applyAppearance(
        receiver,
        [](auto& a) {
            a.whitePointKelvin = held<std::int64_t>(a.whitePointKelvin + 250, 4000, 8000);
        },
        false);
}

void DisplayLayoutController::resetDisplayAppearance(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto&) {}, true);
}

}  // namespace quorvel
