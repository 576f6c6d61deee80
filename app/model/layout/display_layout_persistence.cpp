/*
 * Turns a receiver's display placement, appearance, quality profile and mode into entries of one
 * stored dictionary, and back again. Saving is read, change, write: layoutOf fetches the
 * receiver's whole dictionary, the method alters its own entries, and store puts the whole
 * dictionary back. Placement and appearance are read here through small typed lookups and then
 * checked against ranges, the current main display or validate. The quality profile and the mode
 * are read by SavedDisplaySettings, which also builds the storage key.
 */
#include "app/model/layout/display_layout_persistence.hpp"

#include <cmath>

#include "app/model/settings/saved_display_settings.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {
namespace {

// Used to find the layouts of all receivers at once, while the other methods take their key from
// SavedDisplaySettings::layoutKey. The two must agree, or removeSavedCalibrations would miss
// layouts.
constexpr const char* kLayoutPrefix = "Quorvel.Layout.";

// Null means either that the key is missing or that its value is of another kind; callers can't
// tell which. The pointer leads into the dictionary, so it must not outlive it.
template <class T>
const T* member(const DefaultsDictionary& dictionary, const std::string& key) {
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : std::get_if<T>(&found->second.storage);
}

// Both bounds are allowed values. A number outside them is dropped, not clamped: with -8192 to
// 8192, a stored 9000 gives nullopt, and the caller's fallback applies.
std::optional<std::int64_t> integerIn(const DefaultsDictionary& dictionary, const std::string& key,
                                      std::int64_t low, std::int64_t high) {
    const auto* value = member<std::int64_t>(dictionary, key);
    if (!value || *value < low || *value > high) return std::nullopt;
    return *value;
}

// A number typed without a fraction is still the same number.
std::optional<double> number(const DefaultsDictionary& dictionary, const std::string& key) {
    if (const auto* real = member<double>(dictionary, key)) return *real;
    if (const auto* whole = member<std::int64_t>(dictionary, key))
        return static_cast<double>(*whole);
    return std::nullopt;
}

template <class E>
std::optional<E> named(const DefaultsDictionary& dictionary, const std::string& key) {
    const auto* text = member<std::string>(dictionary, key);
    return text ? caseFromName<E>(*text) : std::nullopt;
}

DisplayAppearanceConfiguration defaultAppearance(const DeviceID& receiver) {
    return DisplayAppearanceConfiguration::neutral(receiver);
}

}  // namespace

// A receiver with nothing stored gets an empty dictionary, so the save methods need no separate
// path for the first save.
DefaultsDictionary DisplayLayoutPersistence::layoutOf(const DeviceID& receiver) const {
    return defaults_.dictionary(SavedDisplaySettings::layoutKey(receiver))
        .value_or(DefaultsDictionary{});
}

void DisplayLayoutPersistence::store(const DeviceID& receiver, DefaultsDictionary layout) {
    defaults_.set(SavedDisplaySettings::layoutKey(receiver), DefaultsValue(std::move(layout)));
}

void DisplayLayoutPersistence::saveDisplayLayout(const ConnectedDisplaySummary& row,
                                                 const CalibrationPrimary& primary) {
    // Starting from the stored dictionary keeps the appearance, quality profile and mode that the
    // other methods put under the same key.
    DefaultsDictionary layout = layoutOf(row.id);
    layout["edge"] = std::string(caseName(row.edge));
    layout["offsetX"] = row.offsetX;
    layout["offsetY"] = row.offsetY;
    layout["layoutOrder"] = row.layoutOrder;
    layout["placementProtection"] = std::string(caseName(row.placementProtection));
    if (row.anchorID) {
        layout["anchorID"] = row.anchorID->rawValue.uuidString();
    } else {
        // The old dictionary is the starting point, so an anchor the row no longer has must be
        // erased or the next reading would bring it back.
        layout.erase("anchorID");
    }
    if (row.calibratedOrigin) {
        layout["calibratedOrigin"] =
            DefaultsDictionary{{"x", row.calibratedOrigin->x}, {"y", row.calibratedOrigin->y}};
        layout["calibrationPrimary"] = DefaultsDictionary{
            {"displayID", primary.displayID}, {"width", primary.width}, {"height", primary.height}};
    } else {
        layout.erase("calibratedOrigin");
        layout.erase("calibrationPrimary");
    }
    store(row.id, std::move(layout));
}

SavedDisplayPlacement DisplayLayoutPersistence::savedDisplayLayout(
    const DeviceID& receiver, DisplayEdge defaultEdge,
    const CalibrationPrimary& currentPrimary) const {
    SavedDisplayPlacement placement;
    placement.edge = defaultEdge;
    const auto layout = defaults_.dictionary(SavedDisplaySettings::layoutKey(receiver));
    if (!layout) return placement;
    placement.edge = named<DisplayEdge>(*layout, "edge").value_or(defaultEdge);
    placement.offsetX = integerIn(*layout, "offsetX", -8192, 8192).value_or(0);
    placement.offsetY = integerIn(*layout, "offsetY", -8192, 8192).value_or(0);
    // No fallback here: layoutOrder stays empty when nothing usable is stored, so the caller can
    // tell "no order" from order 0.
    placement.layoutOrder = integerIn(*layout, "layoutOrder", 0, 1024);
    if (const auto* anchor = member<std::string>(*layout, "anchorID")) {
        // Text that doesn't parse as a UUID leaves the anchor as the placement was created, and
        // the rest of the layout is still read.
        if (auto uuid = Uuid::parse(*anchor)) placement.anchorID = DeviceID{*uuid};
    }
    const auto* origin = member<DefaultsDictionary>(*layout, "calibratedOrigin");
    const auto* primary = member<DefaultsDictionary>(*layout, "calibrationPrimary");
    // An origin without its main display can't be checked, so either one alone is ignored.
    if (origin && primary) {
        constexpr std::int64_t limit = 1'000'000;
        const auto x = integerIn(*origin, "x", -limit, limit);
        const auto y = integerIn(*origin, "y", -limit, limit);
        const auto* displayID = member<std::int64_t>(*primary, "displayID");
        const auto* width = member<std::int64_t>(*primary, "width");
        const auto* height = member<std::int64_t>(*primary, "height");
        // The display ID and both dimensions must match exactly. An origin measured with display 1
        // at 1920 by 1080 is left out once display 1 runs at 2560 by 1440, while the offsets read
        // above still apply.
        if (x && y && displayID && width && height && *displayID == currentPrimary.displayID &&
            *width == currentPrimary.width && *height == currentPrimary.height)
            placement.calibratedOrigin = DisplayPoint{*x, *y};
    }
    // A stored name that can be read wins, even if the origin was just left out. Without one the
    // protection is inferred, and the origin is tested before the offsets: offsetX 40 with no
    // accepted origin gives userCustomized, the same offset with one gives cameraCalibrated, and
    // zero offsets with no origin give unknown.
    if (auto protection =
            named<SpeakerDisplayPlacementProtection>(*layout, "placementProtection")) {
        placement.placementProtection = *protection;
    } else if (placement.calibratedOrigin) {
        placement.placementProtection = SpeakerDisplayPlacementProtection::cameraCalibrated;
    } else if (placement.offsetX != 0 || placement.offsetY != 0) {
        placement.placementProtection = SpeakerDisplayPlacementProtection::userCustomized;
    } else {
        placement.placementProtection = SpeakerDisplayPlacementProtection::unknown;
    }
    return placement;
}

void DisplayLayoutPersistence::saveDisplayAppearance(
    const DisplayAppearanceConfiguration& appearance) {
    // The dictionary is built afresh and replaces the old "appearance" entry whole, so a panel
    // brightness saved earlier disappears when the new appearance has none. The two flags are
    // opposites here and record whether a value was set.
    DefaultsDictionary stored{
        {"brightness", appearance.brightness},
        {"contrast", appearance.contrast},
        {"saturation", appearance.saturation},
        {"whitePointKelvin", appearance.whitePointKelvin},
        {"usesDevicePanelBrightness", !appearance.panelBrightness.has_value()},
        {"panelBrightnessWasExplicitlySet", appearance.panelBrightness.has_value()},
    };
    if (appearance.panelBrightness) stored["panelBrightness"] = *appearance.panelBrightness;
    DefaultsDictionary layout = layoutOf(appearance.receiverID);
    layout["appearance"] = std::move(stored);
    store(appearance.receiverID, std::move(layout));
}

DisplayAppearanceConfiguration DisplayLayoutPersistence::savedDisplayAppearance(
    const DeviceID& receiver) const {
    const auto layout = defaults_.dictionary(SavedDisplaySettings::layoutKey(receiver));
    if (!layout) return defaultAppearance(receiver);
    const auto* stored = member<DefaultsDictionary>(*layout, "appearance");
    if (!stored) return defaultAppearance(receiver);
    const auto brightness = number(*stored, "brightness");
    const auto contrast = number(*stored, "contrast");
    const auto saturation = number(*stored, "saturation");
    const auto* whitePoint = member<std::int64_t>(*stored, "whitePointKelvin");
    // These four stand or fall together: one missing or unusable value gives the neutral
    // appearance instead of a mix. The white point must be stored as an integer, whereas the other
    // three may also be whole or fractional numbers.
    if (!brightness || !contrast || !saturation || !whitePoint) return defaultAppearance(receiver);
    const auto* usesDevice = member<bool>(*stored, "usesDevicePanelBrightness");
    const auto* explicitlySet = member<bool>(*stored, "panelBrightnessWasExplicitlySet");
    const auto panel = number(*stored, "panelBrightness");

    DisplayAppearanceConfiguration appearance{receiver,    *brightness, *contrast,
                                              *saturation, *whitePoint, std::nullopt};
    // A missing flag counts as false, so a dictionary without either flag is judged by its panel
    // value alone.
    const bool deviceOwn = usesDevice && *usesDevice;
    const bool setByUser = explicitlySet && *explicitlySet;
    // Stored before the explicit flag existed: the device's own brightness.
    const bool legacyDefault = panel && !setByUser && std::fabs(*panel - 0.85) <= 0.0005;
    if (panel && !deviceOwn && !legacyDefault) appearance.panelBrightness = *panel;
    // The stored numbers have had no range check up to here. A rejected value costs the whole
    // appearance, not just its own field; exceptions of other types pass on to the caller.
    try {
        validate(appearance, receiver);
    } catch (const ProtocolValidationError&) {
        return defaultAppearance(receiver);
    }
    return appearance;
}

void DisplayLayoutPersistence::saveQualityProfile(StreamQualityProfile profile,
                                                  const DeviceID& receiver) {
    DefaultsDictionary layout = layoutOf(receiver);
    layout["qualityProfile"] = std::string(caseName(profile));
    store(receiver, std::move(layout));
}

StreamQualityProfile DisplayLayoutPersistence::savedQualityProfile(
    const DeviceID& receiver, StreamQualityProfile fallback) const {
    return SavedDisplaySettings::qualityProfile(defaults_, receiver, fallback);
}

// Reading goes through SavedDisplaySettings::displayMode, so a key renamed here must be renamed
// there too.
DefaultsDictionary DisplayLayoutPersistence::displayModeDictionary(const DisplayMode& mode) {
    return {{"pixelWidth", mode.pixelWidth},
            {"pixelHeight", mode.pixelHeight},
            {"logicalScale", mode.logicalScale},
            {"refreshRate", mode.refreshRate}};
}

void DisplayLayoutPersistence::saveDisplayMode(const DisplayMode& mode, const DeviceID& receiver) {
    DefaultsDictionary layout = layoutOf(receiver);
    layout["displayMode"] = displayModeDictionary(mode);
    store(receiver, std::move(layout));
}

std::optional<DisplayMode> DisplayLayoutPersistence::savedDisplayMode(
    const DeviceID& receiver) const {
    return SavedDisplaySettings::displayMode(defaults_, receiver);
}

void DisplayLayoutPersistence::removeSavedCalibrations() {
    for (const std::string& key : defaults_.keysWithPrefix(kLayoutPrefix)) {
        auto layout = defaults_.dictionary(key);
        if (!layout) continue;  // not a dictionary: left alone
        layout->erase("calibratedOrigin");
        layout->erase("calibrationPrimary");
        // Each layout that is a dictionary is written back, whether or not it held a calibration.
        defaults_.set(key, DefaultsValue(std::move(*layout)));
    }
}

}  // namespace quorvel
