/*
 * Reads a receiver's starting quality profile and display mode from its layout dictionary. Each
 * read builds the key, fetches the dictionary and looks entries up by both name and stored type,
 * so a mismatch ends like a missing entry. The profile then falls back to the caller's value,
 * while the mode is given whole or not at all. Nothing is written here.
 */
#include "app/model/settings/saved_display_settings.hpp"

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {

namespace {

// The pointer refers into the dictionary, so callers must keep that dictionary alive while they
// use it.
const DefaultsValue* member(const DefaultsDictionary& dictionary, const std::string& key) {
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

// Strict about type: a refresh rate stored as the real number 60.0 is not taken as 60.
std::optional<std::int64_t> integer(const DefaultsDictionary& dictionary, const std::string& key) {
    const DefaultsValue* value = member(dictionary, key);
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&value->storage)) return *number;
    return std::nullopt;
}

// An integer is the same number written without a fraction, as the user
// defaults read it.
std::optional<double> number(const DefaultsDictionary& dictionary, const std::string& key) {
    const DefaultsValue* value = member(dictionary, key);
    if (!value) return std::nullopt;
    if (const auto* real = std::get_if<double>(&value->storage)) return *real;
    // A scale stored as the integer 2 reads as 2.0.
    if (const auto* whole = std::get_if<std::int64_t>(&value->storage)) {
        return static_cast<double>(*whole);
    }
    return std::nullopt;
}

}  // namespace

// The layout's writers use the same key, so its prefix and UUID form must stay as they are.
std::string SavedDisplaySettings::layoutKey(const DeviceID& receiver) {
    return "Quorvel.Layout." + receiver.rawValue.uuidString();
}

StreamQualityProfile SavedDisplaySettings::qualityProfile(const UserDefaults& defaults,
                                                          const DeviceID& receiver,
                                                          StreamQualityProfile fallback) {
    const auto layout = defaults.dictionary(layoutKey(receiver));
    if (!layout) return fallback;
    const DefaultsValue* stored = member(*layout, "qualityProfile");
    const auto* name = stored ? std::get_if<std::string>(&stored->storage) : nullptr;
    if (!name) return fallback;
    // A name that matches no profile also ends in the fallback.
    return caseFromName<StreamQualityProfile>(*name).value_or(fallback);
}

std::optional<DisplayMode> SavedDisplaySettings::displayMode(const UserDefaults& defaults,
                                                             const DeviceID& receiver) {
    const auto layout = defaults.dictionary(layoutKey(receiver));
    if (!layout) return std::nullopt;
    const DefaultsValue* stored = member(*layout, "displayMode");
    const auto* mode = stored ? std::get_if<DefaultsDictionary>(&stored->storage) : nullptr;
    if (!mode) return std::nullopt;
    const auto width = integer(*mode, "pixelWidth");
    const auto height = integer(*mode, "pixelHeight");
    const auto scale = number(*mode, "logicalScale");
    const auto refresh = integer(*mode, "refreshRate");
    // One missing or mistyped entry discards the whole mode, so stored and assumed values never
    // mix.
    if (!width || !height || !scale || !refresh) return std::nullopt;
    const DisplayMode read{*width, *height, *scale, *refresh};
    try {
        // The check reports a bad mode by throwing; the catch turns that into an absent value, and
        // exceptions of other types pass on to the caller.
        validate(read);
    } catch (const ProtocolValidationError&) {
        return std::nullopt;
    }
    return read;
}

}  // namespace quorvel
