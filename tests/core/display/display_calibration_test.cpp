/*
 * Checks the calibration data types apart from the solver: what validate accepts and which fault
 * it reports, and the exact JSON text they are written as. The validation tests start from a valid
 * value, apply one edit from a table row and compare the error case, so a row shows the effect of
 * that edit alone. The JSON tests compare whole strings, which fixes key names and key order, and
 * then decode the text to get an equal value back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/display/display_calibration_round.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DisplayCalibrationErrorCase;

// Only the last byte is set, so device(9) prints as an ID ending in 09, which the golden texts
// below rely on. device(0) would equal the zero ID that validation refuses.
DeviceID device(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return DeviceID{Uuid(bytes)};
}

const Uuid kSession = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kRound = *Uuid::parse("66666666-7777-4888-9999-AAAAAAAAAAAA");

// Catches calibration errors only. Another kind of exception passes through and fails the test
// instead of being taken for an expected case.
std::optional<Case> failureOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const DisplayCalibrationError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Corners run from the top left by way of the top right, with y growing downwards, so top must be
// the smaller number for a valid outline.
CalibrationQuadrilateral box(double left, double top, double right, double bottom) {
    return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

// The second observation sits at 0.05, the lowest confidence the tests show as accepted, so the
// valid row also checks that bound. The edits below mostly touch the first observation and leave
// this one alone.
DisplayCalibrationRound validRound() {
    return {kSession,
            kRound,
            device(9),
            {1920, 1080},
            {{device(1), box(0.1, 0.1, 0.4, 0.4), 0.9}, {device(2), box(0.5, 0.1, 0.9, 0.5), 0.05}},
            std::nullopt};
}

// The round's ID serves here merely as some revision that is not zero. Callers change one field of
// the result to get evidence that must be refused.
ReferenceCalibrationCaptureEvidence steadyEvidence() {
    return {kRound, {1.0, -2.0, 0.1, 0.01, 2500, true}};
}

// Several edits break more than one rule. Nine copies of one camera are also duplicates, and so
// are the repeated displays in the list of six, yet the count is reported. Counts must therefore
// be checked before duplicates.
TEST(DisplayCalibrationSession, ValidatesInRuleOrder) {
    struct Row {
        const char* what;
        std::function<void(DisplayCalibrationSession&)> edit;
        std::optional<Case> expected;
    };
    // The second row keeps the dedicatedExternalReference policy although its camera is one of the
    // displays: validate does not tie the policy to the lists. A zero device ID is reported with
    // the count case of its list, as there is no separate case for it in these rows.
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"camera is also a display", [](auto& s) { s.cameraIDs = {device(1)}; }, std::nullopt},
        {"zero id beats too many cameras",
         [](auto& s) {
             s.id = Uuid{};
             s.cameraIDs.assign(9, device(9));
         },
         Case::invalidSessionID},
        {"no camera", [](auto& s) { s.cameraIDs.clear(); }, Case::invalidCameraCount},
        {"9 cameras", [](auto& s) { s.cameraIDs.resize(9, device(9)); }, Case::invalidCameraCount},
        {"1 display", [](auto& s) { s.displayIDs.pop_back(); }, Case::invalidDisplayCount},
        {"6 displays", [](auto& s) { s.displayIDs.resize(6, device(3)); },
         Case::invalidDisplayCount},
        {"zero camera", [](auto& s) { s.cameraIDs = {DeviceID{}}; }, Case::invalidCameraCount},
        {"zero display", [](auto& s) { s.displayIDs[1] = DeviceID{}; }, Case::invalidDisplayCount},
        {"duplicate camera",
         [](auto& s) {
             s.cameraIDs = {device(9), device(9)};
         },
         Case::duplicateCameraID},
        {"duplicate display",
         [](auto& s) {
             s.displayIDs = {device(1), device(1)};
         },
         Case::duplicateDisplayID},
    };
    for (const auto& row : rows) {
        // Built anew for each row, since the edit changes it in place.
        auto session = DisplayCalibrationSession::withCamera(
            kSession, device(9), {device(1), device(2)},
            DisplayCalibrationCameraPolicy::dedicatedExternalReference);
        row.edit(session);
        EXPECT_EQ(failureOf([&] { session.validate(); }), row.expected) << row.what;
    }
}

// Device 2 is in both lists and is kept where the displays put it; only device 9 is added from the
// cameras.
TEST(DisplayCalibrationSession, ParticipantsListEachDeviceOnceDisplaysFirst) {
    DisplayCalibrationSession session{kSession,
                                      {device(2), device(9)},
                                      {device(1), device(2)},
                                      DisplayCalibrationCameraPolicy::participatingDisplays};
    EXPECT_EQ(session.participantIDs(), (std::vector<DeviceID>{device(1), device(2), device(9)}));
}

TEST(DisplayCalibrationSessionJson, GoldenForm) {
    const auto session = DisplayCalibrationSession::withCamera(
        kSession, device(9), {device(1), device(2)},
        DisplayCalibrationCameraPolicy::dedicatedExternalReference);
    // Compared as text, so moving a field in the encoder breaks this test even though a decoder
    // might not mind. Device IDs are objects with a rawValue, while the session ID is a bare
    // string.
    const std::string json = R"({"id":"11111111-2222-4333-8444-555555555555",)"
                             R"("cameraIDs":[{"rawValue":"00000000-0000-0000-0000-000000000009"}],)"
                             R"("displayIDs":[{"rawValue":"00000000-0000-0000-0000-000000000001"},)"
                             R"({"rawValue":"00000000-0000-0000-0000-000000000002"}],)"
                             R"("cameraPolicy":"dedicatedExternalReference"})";
    EXPECT_EQ(encodeJsonText(session), json);
    EXPECT_EQ(decodeJsonText<DisplayCalibrationSession>(json), session);
    std::string other = json;
    // The 26 is the length of the policy name being replaced. The text stays well-formed JSON, so
    // the throw comes from the unknown policy name and not from the parser.
    other.replace(other.find("dedicatedExternalReference"), 26, "external");
    EXPECT_THROW(decodeJsonText<DisplayCalibrationSession>(other), JsonCodingError);
}

// Several limits meet here: each side from 64 to 32768, a ratio of at most 10 to 1 in either
// direction, and a bound on the total. 640 x 64 is exactly 10 to 1 and passes, while 641 x 64 does
// not. 32768 x 6103 is 199,983,104 pixels and passes; 20000 x 20000 has sides within range but
// 400,000,000 pixels.
TEST(CalibrationImageSize, Bounds) {
    struct Row {
        std::int64_t width, height;
        bool valid;
    };
    const Row rows[] = {
        {64, 64, true},      {32768, 6103, true},   {640, 64, true},  {63, 64, false},
        {32769, 100, false}, {20000, 20000, false}, {641, 64, false}, {64, 641, false},
        {-64, 64, false},    {0, 0, false},
    };
    for (const auto& row : rows) {
        auto failure = failureOf([&] { CalibrationImageSize{row.width, row.height}.validate(); });
        EXPECT_EQ(failure, row.valid ? std::nullopt : std::optional(Case::invalidImageSize))
            << row.width << " x " << row.height;
    }
}

// Starting from validRound, each edit leads to one reported case. Six copies of an observation
// also repeat a display, but the count is reported first, as in the session.
TEST(DisplayCalibrationRound, ValidatesInRuleOrder) {
    struct Row {
        const char* what;
        std::function<void(DisplayCalibrationRound&)> edit;
        std::optional<Case> expected;
    };
    // Returns a reference, so the edits below change the round itself and not a copy.
    auto first = [](DisplayCalibrationRound& r) -> DisplayCalibrationObservation& {
        return r.observations[0];
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Outlines are judged in pixels, not in normalized units. The box 0.9 by 0.04 is 1728 by 43.2
    // pixels in the 1920 x 1080 image, which is 40 to 1, though its normalized ratio is only 22.5.
    // The crossed outline has all corners in range, but swapping two of them makes its sides
    // intersect.
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"steady evidence", [](auto& r) { r.referenceCaptureEvidence = steadyEvidence(); },
         std::nullopt},
        {"zero session", [](auto& r) { r.sessionID = Uuid{}; }, Case::invalidSessionID},
        {"zero round", [](auto& r) { r.roundID = Uuid{}; }, Case::invalidRoundID},
        {"zero camera", [](auto& r) { r.cameraID = DeviceID{}; }, Case::unauthorizedCamera},
        {"image too small",
         [](auto& r) {
             // One pixel under the minimum width, while the height is just allowed.
             r.imageSize = {63, 64};
         },
         Case::invalidImageSize},
        {"one observation", [](auto& r) { r.observations.pop_back(); },
         Case::invalidObservationCount},
        {"six observations", [](auto& r) { r.observations.resize(6, r.observations[0]); },
         Case::invalidObservationCount},
        {"same display twice, each valid",
         [](auto& r) { r.observations[1].displayID = r.observations[0].displayID; },
         Case::duplicateDisplayID},
        {"evidence with zero revision",
         [](auto& r) {
             // Works on a copy and stores it afterwards, because validRound leaves the optional
             // evidence empty and there is nothing in the round to edit.
             auto evidence = steadyEvidence();
             evidence.cameraConfigurationRevision = Uuid{};
             r.referenceCaptureEvidence = evidence;
         },
         Case::invalidReferenceEvidence},
        {"evidence rolled 7.5 degrees",
         [](auto& r) {
             auto evidence = steadyEvidence();
             // Only the roll is changed and the rest stays steady, so the refusal can come from
             // nothing but this angle.
             evidence.handheldMotionSample.rollDeviationDegrees = 7.5;
             r.referenceCaptureEvidence = evidence;
         },
         Case::invalidReferenceEvidence},
        {"zero display", [&](auto& r) { first(r).displayID = DeviceID{}; }, Case::unknownDisplay},
        {"confidence 1.0", [&](auto& r) { first(r).confidence = 1.0; }, std::nullopt},
        {"confidence 0.049", [&](auto& r) { first(r).confidence = 0.049; },
         Case::invalidConfidence},
        {"confidence 1.0001", [&](auto& r) { first(r).confidence = 1.0001; },
         Case::invalidConfidence},
        {"confidence NaN", [&](auto& r) { first(r).confidence = nan; }, Case::invalidConfidence},
        {"corner below 0", [&](auto& r) { first(r).corners.bottomLeft.x = -0.01; },
         Case::invalidNormalizedPoint},
        {"corner NaN", [&](auto& r) { first(r).corners.topRight.y = nan; },
         Case::invalidNormalizedPoint},
        {"full image", [&](auto& r) { first(r).corners = box(0, 0, 1, 1); }, std::nullopt},
        {"top and bottom swapped", [&](auto& r) { first(r).corners = box(0, 1, 1, 0); },
         Case::invalidQuadrilateral},
        {"crossed outline",
         [&](auto& r) { std::swap(first(r).corners.topRight, first(r).corners.bottomRight); },
         Case::invalidQuadrilateral},
        {"40 times wider than high", [&](auto& r) { first(r).corners = box(0.0, 0.5, 0.9, 0.54); },
         Case::invalidQuadrilateral},
        {"4/1000 square in a wide image passes",
         [&](auto& r) { first(r).corners = box(0.5, 0.5, 0.504, 0.504); }, std::nullopt},
        {"4/1000 square in a square image is too small",
         [&](auto& r) {
             // The same normalized box covers 7.68 by 4.32 pixels in the 1920 x 1080 image, about
             // 33 square pixels, but only 4 by 4 here, which is 16. The smaller image alone turns
             // an accepted outline into a refused one.
             r.imageSize = {1000, 1000};
             first(r).corners = box(0.5, 0.5, 0.504, 0.504);
         },
         Case::invalidQuadrilateral},
    };
    for (const auto& row : rows) {
        auto round = validRound();
        row.edit(round);
        EXPECT_EQ(failureOf([&] { round.validate(); }), row.expected) << row.what;
    }
}

TEST(DisplayCalibrationRoundJson, RoundTripsWithAndWithoutEvidence) {
    auto round = validRound();
    const Json encoded = json::encode(round);
    // Missing evidence is left out altogether and not written as null, so texts without the key
    // must decode too.
    EXPECT_FALSE(encoded.contains("referenceCaptureEvidence"));
    EXPECT_EQ(
        json::dump(encoded["observations"][0]),
        R"({"displayID":{"rawValue":"00000000-0000-0000-0000-000000000001"},)"
        R"("corners":{"topLeft":{"x":0.1,"y":0.1},"topRight":{"x":0.4,"y":0.1},)"
        R"("bottomRight":{"x":0.4,"y":0.4},"bottomLeft":{"x":0.1,"y":0.4}},"confidence":0.9})");
    EXPECT_EQ(decodeJsonText<DisplayCalibrationRound>(encodeJsonText(round)), round);
    // Run again with the optional part present, since the first round trip says nothing about how
    // evidence is written.
    round.referenceCaptureEvidence = steadyEvidence();
    EXPECT_EQ(decodeJsonText<DisplayCalibrationRound>(encodeJsonText(round)), round);

    Json missing = json::encode(round);
    // Unlike the evidence, the image size is required: a missing key has to throw and must not
    // fall back to a default size.
    missing.erase("imageSize");
    EXPECT_THROW(json::decode<DisplayCalibrationRound>(missing), JsonCodingError);
}

// Writes out the whole text for a round without evidence. The corners are built apart because both
// observations nest the same structure with different numbers. Encoding and decoding are compared
// separately, so an error that cancels out in a round trip still shows.
TEST(DisplayCalibrationRoundJson, GoldenForm) {
    const std::string corners1 =
        R"({"topLeft":{"x":0.1,"y":0.1},"topRight":{"x":0.4,"y":0.1},)"
        R"("bottomRight":{"x":0.4,"y":0.4},"bottomLeft":{"x":0.1,"y":0.4}})";
    const std::string corners2 =
        R"({"topLeft":{"x":0.5,"y":0.1},"topRight":{"x":0.9,"y":0.1},)"
        R"("bottomRight":{"x":0.9,"y":0.5},"bottomLeft":{"x":0.5,"y":0.5}})";
    const std::string json =
        R"({"sessionID":"11111111-2222-4333-8444-555555555555",)"
        R"("roundID":"66666666-7777-4888-9999-AAAAAAAAAAAA",)"
        R"("cameraID":{"rawValue":"00000000-0000-0000-0000-000000000009"},)"
        R"("imageSize":{"width":1920,"height":1080},)"
        R"("observations":[{"displayID":{"rawValue":"00000000-0000-0000-0000-000000000001"},)"
        R"("corners":)" +
        corners1 +
        R"(,"confidence":0.9},{"displayID":{"rawValue":"00000000-0000-0000-0000-000000000002"},)"
        R"("corners":)" +
        corners2 + R"(,"confidence":0.05}]})";
    EXPECT_EQ(encodeJsonText(validRound()), json);
    EXPECT_EQ(decodeJsonText<DisplayCalibrationRound>(json), validRound());
    EXPECT_EQ(encodeJsonText(CalibrationVector{0.5, -0.25}), R"({"x":0.5,"y":-0.25})");
    // Keys arrive here in the opposite order to the one the encoder writes: decoding goes by name,
    // and only the output order is fixed.
    EXPECT_EQ(decodeJsonText<CalibrationVector>(R"({"y":-0.25,"x":0.5})"),
              (CalibrationVector{0.5, -0.25}));
}

// The proposal's confidence, 0.5, differs from its placement's 0.75, so a mix-up of the two would
// show in the text.
TEST(DisplayCalibrationProposalJson, GoldenForm) {
    const DisplayCalibrationProposal proposal{
        kSession,
        device(1),
        {device(1), device(2)},
        {{device(2), device(1), DisplayEdge::right, 1, {1366, -12}, 0.98, -1.5, 0.75}},
        3,
        0.5};
    // Placements repeat neither the reference nor its position: order 1 says that device 2 stands
    // second in orderedDisplayIDs. The offset holds whole numbers and is written without a decimal
    // point.
    const std::string json =
        R"({"sessionID":"11111111-2222-4333-8444-555555555555",)"
        R"("referenceDisplayID":{"rawValue":"00000000-0000-0000-0000-000000000001"},)"
        R"("orderedDisplayIDs":[{"rawValue":"00000000-0000-0000-0000-000000000001"},)"
        R"({"rawValue":"00000000-0000-0000-0000-000000000002"}],)"
        R"("placements":[{"displayID":{"rawValue":"00000000-0000-0000-0000-000000000002"},)"
        R"("anchorID":{"rawValue":"00000000-0000-0000-0000-000000000001"},"edge":"right",)"
        R"("order":1,"offset":{"x":1366,"y":-12},"relativeScale":0.98,"rotationDegrees":-1.5,)"
        R"("confidence":0.75}],"contributingRoundCount":3,"confidence":0.5})";
    EXPECT_EQ(encodeJsonText(proposal), json);
    EXPECT_EQ(decodeJsonText<DisplayCalibrationProposal>(json), proposal);
}

TEST(DisplayCalibrationProposalJson, RoundTripsWithEdgeAsName) {
    DisplayCalibrationProposal proposal{
        kSession,
        device(1),
        {device(1), device(2)},
        {{device(2), device(1), DisplayEdge::right, 1, {1366, -12}, 0.98, -1.5, 0.75}},
        3,
        0.75};
    const Json encoded = json::encode(proposal);
    // The edge must be written as its name. A number would still survive the round trip below, so
    // it is checked here on the encoded value, which also keeps the text independent of the enum's
    // numbering.
    EXPECT_EQ(encoded["placements"][0]["edge"], "right");
    EXPECT_EQ(json::decode<DisplayCalibrationProposal>(encoded), proposal);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
