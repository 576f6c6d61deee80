/*
 * Checks whether a phone may serve as the calibration sensor. One ready phone is changed field by
 * field, and two answers are compared: whether its microphone profile is valid, and whether the
 * device as a whole is ready. An invalid profile makes the device not ready, while a missing
 * camera, permission or camera configuration leaves the profile valid. The JSON tests then cover
 * round trips, the optional data source and input that has to be refused.
 */
#include "core/room/reference_calibration_sensor_readiness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The parse result is dereferenced unchecked, so the text has to be a well-formed UUID literal.
Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

// The profile names no data source and leaves its confirmation false. That is valid, because
// confirmation counts only once a data source is named.
ReferenceCalibrationSensorReadiness readyPhone() {
    return {DeviceID{uuid("11111111-2222-4333-8444-555555555555")},
            true,
            true,
            true,
            uuid("CA000000-0000-4000-8000-00000000000A"),
            {ReferenceMicrophoneRouteKind::builtIn, std::nullopt,
             ReferenceMicrophoneOrientation::bottom, 48000, 1, false,
             uuid("0E000000-0000-4000-8000-00000000000E")}};
}

// The accepted ranges include their ends: 44100 to 192000 Hz and 1 to 8 channels. Of the route
// kinds, only builtIn is accepted.
TEST(ReferenceCalibrationSensorReadiness, ReadyOnlyWithEveryCapabilityPermissionAndValidProfile) {
    struct Case {
        const char* what;
        std::function<void(ReferenceCalibrationSensorReadiness&)> edit;
        // Kept apart from ready so that a row shows which level refuses. True here with ready
        // false means that a device condition failed, not the microphone.
        bool profileValid;
        bool ready;
    };
    using R = ReferenceCalibrationSensorReadiness;
    const Case cases[] = {
        {"as reported", [](R&) {}, true, true},
        {"receiver is not judged here", [](R& r) { r.receiverID = DeviceID{}; }, true, true},
        {"no rear camera", [](R& r) { r.supportsRearCamera = false; }, true, false},
        {"no camera permission", [](R& r) { r.cameraPermissionGranted = false; }, true, false},
        {"no microphone permission", [](R& r) { r.microphonePermissionGranted = false; }, true,
         false},
        {"no camera configuration locked", [](R& r) { r.cameraConfigurationRevision = Uuid{}; },
         true, false},
        {"rate exactly 44100", [](R& r) { r.microphoneProfile.sampleRate = 44100; }, true, true},
        {"rate exactly 192000", [](R& r) { r.microphoneProfile.sampleRate = 192000; }, true, true},
        {"rate just below 44100", [](R& r) { r.microphoneProfile.sampleRate = 44099.9; }, false,
         false},
        {"rate just above 192000", [](R& r) { r.microphoneProfile.sampleRate = 192000.1; }, false,
         false},
        {"rate NaN", [](R& r) { r.microphoneProfile.sampleRate = kNaN; }, false, false},
        {"rate infinite", [](R& r) { r.microphoneProfile.sampleRate = kInfinity; }, false, false},
        {"8 channels", [](R& r) { r.microphoneProfile.channelCount = 8; }, true, true},
        {"0 channels", [](R& r) { r.microphoneProfile.channelCount = 0; }, false, false},
        {"9 channels", [](R& r) { r.microphoneProfile.channelCount = 9; }, false, false},
        {"negative channels", [](R& r) { r.microphoneProfile.channelCount = -1; }, false, false},
        {"wired route",
         [](R& r) { r.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::wired; }, false,
         false},
        {"usb route",
         [](R& r) { r.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::usb; }, false,
         false},
        {"bluetooth route",
         [](R& r) { r.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::bluetooth; },
         false, false},
        {"airPlay route",
         [](R& r) { r.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::airPlay; }, false,
         false},
        {"unknown route",
         [](R& r) { r.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::unknown; }, false,
         false},
        {"named data source unconfirmed",
         [](R& r) { r.microphoneProfile.dataSourceIdentifier = 3; }, false, false},
        {"named data source confirmed",
         [](R& r) {
             // Together with the row before it, this shows that the identifier and its
             // confirmation belong together: 3 unconfirmed is refused, 3 confirmed is accepted.
             r.microphoneProfile.dataSourceIdentifier = 3;
             r.microphoneProfile.selectedDataSourceConfirmed = true;
         },
         true, true},
        {"no route revision", [](R& r) { r.microphoneProfile.routeRevision = Uuid{}; }, false,
         false},
        {"orientation plays no part",
         [](R& r) {
             r.microphoneProfile.orientation = ReferenceMicrophoneOrientation::unspecified;
         },
         true, true},
    };
    // Each case edits a fresh phone, so no change carries over into the next row.
    for (const auto& c : cases) {
        auto readiness = readyPhone();
        c.edit(readiness);
        EXPECT_EQ(readiness.microphoneProfile.isValid(), c.profileValid) << c.what;
        EXPECT_EQ(readiness.isReady(), c.ready) << c.what;
    }
}

// Matches readyPhone() field for field. dataSourceIdentifier is left out because that phone names
// none, and the encoder is expected to omit it as well.
constexpr const char* kReadinessJson = R"({
    "receiverID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
    "supportsRearCamera": true,
    "cameraPermissionGranted": true,
    "microphonePermissionGranted": true,
    "cameraConfigurationRevision": "CA000000-0000-4000-8000-00000000000A",
    "microphoneProfile": {
        "routeKind": "builtIn",
        "orientation": "bottom",
        "sampleRate": 48000.0,
        "channelCount": 1,
        "selectedDataSourceConfirmed": false,
        "routeRevision": "0E000000-0000-4000-8000-00000000000E"
    }
})";

TEST(ReferenceCalibrationSensorReadiness, MatchesItsWireForm) {
    const auto readiness = readyPhone();
    EXPECT_EQ(json::encode(readiness), json::parse(kReadinessJson));
    EXPECT_EQ(decodeJsonText<ReferenceCalibrationSensorReadiness>(kReadinessJson), readiness);

    auto withSource = readiness;
    // The largest unsigned 32-bit value. It would come back as -1 if it passed through a signed
    // 32-bit integer on the way.
    withSource.microphoneProfile.dataSourceIdentifier = 4294967295u;
    const auto j = json::encode(withSource);
    EXPECT_EQ(j.at("microphoneProfile").at("dataSourceIdentifier"), 4294967295u);
    EXPECT_EQ(json::decode<ReferenceCalibrationSensorReadiness>(j), withSource);

    auto nullSource = json::parse(kReadinessJson);
    // An explicit null has to read the same as a missing key, although the encoder itself leaves
    // the key out.
    nullSource["microphoneProfile"]["dataSourceIdentifier"] = nullptr;
    EXPECT_EQ(json::decode<ReferenceCalibrationSensorReadiness>(nullSource), readiness);
}

TEST(ReferenceCalibrationSensorReadiness, MalformedProfileFailsToDecode) {
    struct Case {
        const char* what;
        const char* pointer;
        // Held as a JSON value so that rows can insert text or numbers, including types that the
        // field does not allow.
        Json value;
    };
    // Enum names are matched with their exact letter case, and values are not converted: neither
    // "1" to a channel count nor 1 to a permission. 4294967296 is one more than 32 bits can hold
    // and must fail instead of wrapping to 0.
    const Case cases[] = {
        {"route in another letter case", "/microphoneProfile/routeKind", "BuiltIn"},
        {"unknown orientation", "/microphoneProfile/orientation", "upward"},
        {"data source wider than 32 bits", "/microphoneProfile/dataSourceIdentifier", 4294967296},
        {"channel count as text", "/microphoneProfile/channelCount", "1"},
        {"permission as number", "/cameraPermissionGranted", 1},
    };
    for (const auto& c : cases) {
        auto j = json::parse(kReadinessJson);
        // The pointer assignment replaces an existing member or creates a missing one. The data
        // source row relies on the latter, since the base text has no such key.
        j[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_THROW(json::decode<ReferenceCalibrationSensorReadiness>(j), JsonCodingError)
            << c.what;
    }
    auto missing = json::parse(kReadinessJson);
    // Unlike the data source, the route revision is required, so leaving it out is an error.
    missing["microphoneProfile"].erase("routeRevision");
    EXPECT_THROW(json::decode<ReferenceCalibrationSensorReadiness>(missing), JsonCodingError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
