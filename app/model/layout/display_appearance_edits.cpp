/*
 * Changes one display's colour and brightness settings through a single path, applyAppearance.
 * Each public edit passes it a small function that alters one field of a copy of the display's
 * current appearance. The copy is checked, then written to the rows, saved and sent to the
 * receiver, in that order. A refused edit leaves the row, the saved data and the receiver as they
 * were, and only the status message changes.
 */
#include "app/model/layout/display_appearance_edits.hpp"

#include <algorithm>

#include "app/model/layout/display_layout_persistence.hpp"
#include "app/model/layout/display_rows.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

// At or below the lower bound is the lower bound, above the upper the upper;
// anything else (NaN included) is left for the check to refuse.
template <class T>
T held(T value, T low, T high) {
    // NaN fails both comparisons and falls through unchanged. A brightness of 0.48 raised by 0.05
    // gives 0.53, which comes back as 0.5.
    if (value <= low) return low;
    if (value > high) return high;
    return value;
}

}  // namespace

void DisplayAppearanceEdits::applyAppearance(
    const DeviceID& receiver, const std::function<void(DisplayAppearanceConfiguration&)>& change,
    bool reset) {
    const auto& rows = rows_.all();
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const auto& display) { return display.id == receiver; });
    // A receiver without a row is ignored silently, with no status message.
    if (row == rows.end()) return;
    DisplayAppearanceConfiguration appearance =
        reset ? DisplayAppearanceConfiguration::neutral(receiver) : row->appearance;
    // The change works on a local copy, so the early return below has nothing to undo.
    change(appearance);
    // A reset skips the check, since its values come from neutral() and not from user input.
    if (!reset) {
        try {
            validate(appearance, receiver);
        } catch (const std::exception& error) {
            rows_.setStatusMessage("화면 보정값을 적용하지 않았습니다: " + userErrorText(error));
            return;
        }
    }
    // The name is copied before the rows are edited, so the message does not depend on an iterator
    // taken earlier.
    const std::string name = row->name;
    rows_.editAll([&](std::vector<ConnectedDisplaySummary>& displays) {
        for (auto& display : displays) {
            if (display.id == receiver) {
                display.appearance = appearance;
                break;
            }
        }
    });
    persistence_.saveDisplayAppearance(appearance);
    delegate_.sendDisplayAppearance(appearance);
    rows_.setStatusMessage(reset ? "선택한 화면 보정을 초기화하고 iPad의 현재 밝기를 유지합니다."
                                 : name + "의 화면 보정값을 적용했습니다.");
}

void DisplayAppearanceEdits::setDisplayPanelBrightness(std::optional<double> value,
                                                       const DeviceID& receiver) {
    // No value clears the panel brightness instead of setting a number; a given one is held, so
    // 0.03 becomes 0.1.
    applyAppearance(
        receiver,
        [&](DisplayAppearanceConfiguration& a) {
            a.panelBrightness =
                value ? std::optional<double>(held(*value, 0.1, 1.0)) : std::nullopt;
        },
        false);
}

void DisplayAppearanceEdits::increaseDisplayBrightness(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.brightness = held(a.brightness + 0.05, -0.5, 0.5); }, false);
}

void DisplayAppearanceEdits::decreaseDisplayBrightness(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.brightness = held(a.brightness - 0.05, -0.5, 0.5); }, false);
}

void DisplayAppearanceEdits::increaseDisplayContrast(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.contrast = held(a.contrast + 0.05, 0.5, 1.5); }, false);
}

void DisplayAppearanceEdits::decreaseDisplayContrast(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.contrast = held(a.contrast - 0.05, 0.5, 1.5); }, false);
}

void DisplayAppearanceEdits::increaseDisplaySaturation(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.saturation = held(a.saturation + 0.05, 0.0, 2.0); }, false);
}

void DisplayAppearanceEdits::decreaseDisplaySaturation(const DeviceID& receiver) {
    applyAppearance(
        receiver, [](auto& a) { a.saturation = held(a.saturation - 0.05, 0.0, 2.0); }, false);
}

void DisplayAppearanceEdits::warmDisplayWhitePoint(const DeviceID& receiver) {
    applyAppearance(
        receiver,
        [](auto& a) {
            // The explicit type lets the int literals convert to the field's width. From 4100 a
            // step gives 3850, held at 4000; lower kelvin looks warmer.
            a.whitePointKelvin = held<std::int64_t>(a.whitePointKelvin - 250, 4000, 8000);
        },
        false);
}

void DisplayAppearanceEdits::coolDisplayWhitePoint(const DeviceID& receiver) {
    applyAppearance(
        receiver,
        [](auto& a) {
            a.whitePointKelvin = held<std::int64_t>(a.whitePointKelvin + 250, 4000, 8000);
        },
        false);
}

void DisplayAppearanceEdits::resetDisplayAppearance(const DeviceID& receiver) {
    // The change does nothing because applyAppearance already starts from the neutral values when
    // reset is true.
    applyAppearance(
        receiver, [](auto&) {}, true);
}

}  // namespace quorvel
