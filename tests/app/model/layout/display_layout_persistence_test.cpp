/*
 * Exercises the round trip of per-receiver display layouts through DisplayLayoutPersistence,
 * backed by in-memory user defaults. Placement, quality profile, display mode and appearance share
 * one dictionary per receiver, so the tests check that a writer changes its own keys and leaves
 * the others alone. Some tests write through the persistence object and read back; others put
 * hand-made dictionaries straight into the defaults to see how a reader treats missing, mistyped
 * or out-of-range values. A calibrated origin is tied to the main display it was measured under,
 * and several tests turn on that match.
 */
#include "app/model/layout/display_layout_persistence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/model/settings/saved_display_settings.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The parse result is dereferenced without a check, so the literal must stay a well-formed UUID.
DeviceID receiverA() {
    return DeviceID{*Uuid::parse("0A0A0A0A-0000-4000-8000-00000000000A")};
}
DeviceID receiverB() {
    return DeviceID{*Uuid::parse("0B0B0B0B-0000-4000-8000-00000000000B")};
}

// The main display is identified by the hash of its name, widened to 64 bits because a hash can
// exceed the signed 32-bit range: that of "a" is 0xE40C292C.
const CalibrationPrimary kPrimary{static_cast<std::int64_t>(fnv1a32("DP-1")), 1920, 1080};

class DisplayLayoutPersistenceTest : public ::testing::Test {
protected:
    std::string key(const DeviceID& receiver) { return SavedDisplaySettings::layoutKey(receiver); }
    // An absent dictionary reads as an empty one, so a check that a key is gone would also pass if
    // nothing had been saved. Pair such checks with keys that must be present.
    DefaultsDictionary stored(const DeviceID& receiver) {
        return defaults_.dictionary(key(receiver)).value_or(DefaultsDictionary{});
    }
    // Replaces the receiver's whole dictionary and bypasses the writers, which lets a test store
    // values of the wrong type or range.
    void storeLayout(const DeviceID& receiver, DefaultsDictionary layout) {
        defaults_.set(key(receiver), DefaultsValue(std::move(layout)));
    }
    // Fills every placement field with a distinctive value, so that a field lost on the way shows
    // up as a mismatch. Tests copy it and change only what they are about.
    ConnectedDisplaySummary row() {
        ConnectedDisplaySummary summary;
        summary.id = receiverA();
        summary.edge = DisplayEdge::left;
        summary.offsetX = 12;
        summary.offsetY = -4;
        summary.layoutOrder = 3;
        summary.placementProtection = SpeakerDisplayPlacementProtection::cameraCalibrated;
        summary.anchorID = receiverB();
        summary.calibratedOrigin = DisplayPoint{-1366, 20};
        return summary;
    }

    // Must be declared before persistence_, which is constructed from it; members are initialised
    // in declaration order.
    InMemoryUserDefaults defaults_;
    DisplayLayoutPersistence persistence_{defaults_};
};

TEST(CalibrationPrimary, NamesTheMainMonitorByAHashOfItsNameThatSurvivesAServerRun) {
    // With no bytes to fold in, the hash is the plain FNV-1a starting value. These fixed results
    // matter because the hash ends up in saved layouts: a different function would stop stored
    // calibrations from matching their display.
    EXPECT_EQ(fnv1a32(""), 2166136261u);
    EXPECT_EQ(fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1a32("foobar"), 0xBF9CF968u);
    DisplayTopologyReading reading;
    reading.mainDisplayID = 417;  // an atom: renumbered at every server run
    reading.mainDisplayName = "DP-1";
    reading.mainWidth = 1920;
    reading.mainHeight = 1080;
    EXPECT_EQ(CalibrationPrimary::of(reading), kPrimary);
    // A new atom with the same name and size must still give an equal primary.
    reading.mainDisplayID = 92;
    EXPECT_EQ(CalibrationPrimary::of(reading), kPrimary);
    // The name is still "DP-1" here, yet without a display ID the result is 0 and not the hash of
    // the name.
    reading.mainDisplayID.reset();
    EXPECT_EQ(CalibrationPrimary::of(reading).displayID, 0);
}

TEST_F(DisplayLayoutPersistenceTest, APlacementReadsBackUnderTheSameMainDisplayOnly) {
    persistence_.saveDisplayLayout(row(), kPrimary);
    // The fallback edge is right while the saved one is left, so reading left proves that the
    // value came from the store.
    SavedDisplayPlacement read =
        persistence_.savedDisplayLayout(receiverA(), DisplayEdge::right, kPrimary);
    EXPECT_EQ(read, (SavedDisplayPlacement{DisplayEdge::left, 12, -4, 3, receiverB(),
                                           DisplayPoint{-1366, 20},
                                           SpeakerDisplayPlacementProtection::cameraCalibrated}));

    // Each entry differs from kPrimary in a single field, which shows that name hash, width and
    // height must all match on their own.
    const std::vector<std::pair<const char*, CalibrationPrimary>> others = {
        {"another main monitor", {static_cast<std::int64_t>(fnv1a32("HDMI-1")), 1920, 1080}},
        {"the main monitor at another width", {kPrimary.displayID, 2560, 1080}},
        {"the main monitor at another height", {kPrimary.displayID, 1920, 1200}},
        {"no main monitor", {0, 1920, 1080}},
    };
    for (const auto& [what, primary] : others) {
        const SavedDisplayPlacement elsewhere =
            persistence_.savedDisplayLayout(receiverA(), DisplayEdge::right, primary);
        EXPECT_FALSE(elsewhere.calibratedOrigin.has_value()) << what;
        // Only the origin depends on the main display; the offset is still read back under a
        // different one.
        EXPECT_EQ(elsewhere.offsetX, 12) << what;
    }
}

TEST_F(DisplayLayoutPersistenceTest, SavingWithoutAnchorOrCalibrationKeepsTheOtherWritersKeys) {
    // The first save writes the anchor and the calibration, so their absence at the end shows that
    // the second save erased them.
    persistence_.saveDisplayLayout(row(), kPrimary);
    persistence_.saveQualityProfile(StreamQualityProfile::quality, receiverA());
    persistence_.saveDisplayMode(DisplayMode{2732, 2048, 2.0, 60}, receiverA());
    persistence_.saveDisplayAppearance(DisplayAppearanceConfiguration::neutral(receiverA()));
    ConnectedDisplaySummary plain = row();
    plain.anchorID.reset();
    plain.calibratedOrigin.reset();
    persistence_.saveDisplayLayout(plain, kPrimary);
    const DefaultsDictionary layout = stored(receiverA());
    // calibrationPrimary goes together with the origin, even though the second save is still
    // handed kPrimary.
    for (const char* gone : {"anchorID", "calibratedOrigin", "calibrationPrimary"})
        EXPECT_FALSE(layout.count(gone)) << gone;
    for (const char* kept : {"appearance", "qualityProfile", "displayMode", "edge"})
        EXPECT_TRUE(layout.count(kept)) << kept;
    // The fallback is automatic, so getting quality back means the stored profile outlived the
    // second placement save.
    EXPECT_EQ(persistence_.savedQualityProfile(receiverA(), StreamQualityProfile::automatic),
              StreamQualityProfile::quality);
    EXPECT_EQ(persistence_.savedDisplayMode(receiverA()), (DisplayMode{2732, 2048, 2.0, 60}));
}

TEST_F(DisplayLayoutPersistenceTest, EachPlacementKeyFallsBackAloneAndNothingIsRepaired) {
    // Each check looks only at the fields its case is about; the comparison in the loop covers the
    // stored dictionary as a whole.
    struct Case {
        const char* what;
        DefaultsDictionary layout;
        std::function<void(const SavedDisplayPlacement&)> check;
    };
    // Both pieces are valid and primary equals kPrimary, so a case that loses its origin does so
    // because of the one thing it breaks.
    const DefaultsDictionary origin{{"x", 10}, {"y", 20}};
    const DefaultsDictionary primary{
        {"displayID", kPrimary.displayID}, {"width", 1920}, {"height", 1080}};
    // Types count as well as ranges: 12.0 is a whole number but is stored as a double, so as an
    // offset it reads as 0. For layoutOrder, 1024 is the last value accepted.
    const std::vector<Case> cases = {
        {"nothing stored but an unrelated key",
         {{"qualityProfile", "balanced"}},
         [](const auto& p) {
             EXPECT_EQ(p.edge, DisplayEdge::above);
             // A dictionary that exists but says nothing about placement gives unknown, unlike a
             // value that is no dictionary at all, which gives automatic at the end of this test.
             EXPECT_EQ(p.placementProtection, SpeakerDisplayPlacementProtection::unknown);
         }},
        {"an edge of another kind",
         {{"edge", 2}},
         [](const auto& p) { EXPECT_EQ(p.edge, DisplayEdge::above); }},
        {"an edge that names none",
         {{"edge", "behind"}},
         [](const auto& p) { EXPECT_EQ(p.edge, DisplayEdge::above); }},
        {"offsetX beyond 8192 and no protection",
         {{"offsetX", 8193}, {"offsetY", 0}},
         [](const auto& p) {
             EXPECT_EQ(p.offsetX, 0);
             // The refused 8193 is not counted as a user's choice, whereas the accepted 120 in the
             // next case is.
             EXPECT_EQ(p.placementProtection, SpeakerDisplayPlacementProtection::unknown);
         }},
        {"offsetX 120 derives userCustomized",
         {{"offsetX", 120}},
         [](const auto& p) {
             EXPECT_EQ(p.offsetX, 120);
             EXPECT_EQ(p.placementProtection, SpeakerDisplayPlacementProtection::userCustomized);
         }},
        {"an offset stored as a Boolean",
         {{"offsetY", true}},
         [](const auto& p) { EXPECT_EQ(p.offsetY, 0); }},
        {"an offset stored as a double",
         {{"offsetY", 12.0}},
         [](const auto& p) { EXPECT_EQ(p.offsetY, 0); }},
        {"layoutOrder -1",
         {{"layoutOrder", -1}},
         [](const auto& p) { EXPECT_FALSE(p.layoutOrder.has_value()); }},
        {"layoutOrder 1025",
         {{"layoutOrder", 1025}},
         [](const auto& p) { EXPECT_FALSE(p.layoutOrder.has_value()); }},
        {"layoutOrder 1024",
         {{"layoutOrder", 1024}},
         [](const auto& p) { EXPECT_EQ(p.layoutOrder, 1024); }},
        {"an anchor that is no UUID",
         {{"anchorID", "host"}},
         [](const auto& p) { EXPECT_FALSE(p.anchorID.has_value()); }},
        {"a calibrated origin without its main display",
         {{"calibratedOrigin", origin}},
         [](const auto& p) { EXPECT_FALSE(p.calibratedOrigin.has_value()); }},
        {"a calibrated origin beyond a million",
         {{"calibratedOrigin", DefaultsDictionary{{"x", 1'000'001}, {"y", 0}}},
          {"calibrationPrimary", primary}},
         [](const auto& p) { EXPECT_FALSE(p.calibratedOrigin.has_value()); }},
        {"a calibration primary of another kind",
         {{"calibratedOrigin", origin}, {"calibrationPrimary", "DP-1"}},
         [](const auto& p) { EXPECT_FALSE(p.calibratedOrigin.has_value()); }},
        {"a calibrated origin derives cameraCalibrated",
         {{"calibratedOrigin", origin}, {"calibrationPrimary", primary}, {"offsetX", 5}},
         [](const auto& p) {
             EXPECT_EQ(p.calibratedOrigin, (DisplayPoint{10, 20}));
             // An offset of 5 is stored too, but with no stored protection the valid origin
             // decides the result.
             EXPECT_EQ(p.placementProtection, SpeakerDisplayPlacementProtection::cameraCalibrated);
         }},
        {"a stored protection wins",
         {{"offsetX", 5}, {"placementProtection", "automatic"}},
         [](const auto& p) {
             EXPECT_EQ(p.placementProtection, SpeakerDisplayPlacementProtection::automatic);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeLayout(receiverA(), c.layout);
        c.check(persistence_.savedDisplayLayout(receiverA(), DisplayEdge::above, kPrimary));
        // Catches a reader that writes defaults back or drops the values it refused.
        EXPECT_EQ(stored(receiverA()), c.layout) << "a reader never repairs";
    }
    defaults_.set(key(receiverB()), DefaultsValue("not a dictionary"));
    EXPECT_EQ(persistence_.savedDisplayLayout(receiverB(), DisplayEdge::below, kPrimary),
              (SavedDisplayPlacement{DisplayEdge::below, 0, 0, std::nullopt, std::nullopt,
                                     std::nullopt, SpeakerDisplayPlacementProtection::automatic}));
}

TEST_F(DisplayLayoutPersistenceTest, AppearanceReadsWholeOrAsTheDefault) {
    auto withPanel = DisplayAppearanceConfiguration::neutral(receiverA());
    withPanel.brightness = 0.2;
    // 0.85 is the one panel brightness that needs care: found alone in a stored appearance it
    // reads as the device's own. Saving it through the writer must therefore leave enough in the
    // store to mark it as chosen.
    withPanel.panelBrightness = 0.85;
    persistence_.saveDisplayAppearance(withPanel);
    EXPECT_EQ(persistence_.savedDisplayAppearance(receiverA()), withPanel)
        << "explicitly set, 0.85 stays";
    persistence_.saveDisplayAppearance(DisplayAppearanceConfiguration::neutral(receiverA()));
    // std::get throws if the appearance is not a dictionary, so a missing entry fails the test
    // instead of passing as an absent key.
    EXPECT_FALSE(std::get<DefaultsDictionary>(stored(receiverA())["appearance"].storage)
                     .count("panelBrightness"))
        << "an old panel brightness never survives";

    struct Case {
        const char* what;
        DefaultsDictionary appearance;
        DisplayAppearanceConfiguration expected;
    };
    const auto neutral = DisplayAppearanceConfiguration::neutral(receiverA());
    // Brightness and saturation stay at the neutral 0.0 and 1.0, which the last case stores as the
    // integers 0 and 1.
    auto warm = neutral;
    warm.whitePointKelvin = 5000;
    warm.contrast = 1.2;
    auto panel = neutral;
    panel.panelBrightness = 0.5;
    // Unlike placement keys, appearance values stand or fall together. A contrast of 2.0 also
    // discards the usable white point of 5000, and a white point stored as text also discards the
    // contrast of 1.2.
    const std::vector<Case> cases = {
        {"0.85 without the explicit flag is the device's own",
         {{"brightness", 0.0},
          {"contrast", 1.0},
          {"saturation", 1.0},
          {"whitePointKelvin", 6500},
          {"panelBrightness", 0.85}},
         neutral},
        {"a panel brightness the device flag overrides",
         {{"brightness", 0.0},
          {"contrast", 1.0},
          {"saturation", 1.0},
          {"whitePointKelvin", 6500},
          {"panelBrightness", 0.5},
          {"usesDevicePanelBrightness", true}},
         neutral},
        {"a panel brightness kept",
         {{"brightness", 0.0},
          {"contrast", 1.0},
          {"saturation", 1.0},
          {"whitePointKelvin", 6500},
          {"panelBrightness", 0.5}},
         panel},
        {"contrast 2.0 resets everything",
         {{"brightness", 0.0}, {"contrast", 2.0}, {"saturation", 1.0}, {"whitePointKelvin", 5000}},
         neutral},
        {"a white point stored as text",
         {{"brightness", 0.0},
          {"contrast", 1.2},
          {"saturation", 1.0},
          {"whitePointKelvin", "5000"}},
         neutral},
        {"whole numbers read as the doubles they are",
         {{"brightness", 0}, {"contrast", 1.2}, {"saturation", 1}, {"whitePointKelvin", 5000}},
         warm},
    };
    for (const Case& c : cases) {
        storeLayout(receiverA(), {{"appearance", c.appearance}});
        EXPECT_EQ(persistence_.savedDisplayAppearance(receiverA()), c.expected) << c.what;
    }
    // Nothing was stored for this receiver, and the default must carry its own ID, not that of the
    // receiver read before.
    EXPECT_EQ(persistence_.savedDisplayAppearance(receiverB()),
              DisplayAppearanceConfiguration::neutral(receiverB()));
}

TEST_F(DisplayLayoutPersistenceTest, RemovingCalibrationsTouchesOnlyTheirKeysOfLayoutDictionaries) {
    persistence_.saveDisplayLayout(row(), kPrimary);
    ConnectedDisplaySummary other = row();
    other.id = receiverB();
    persistence_.saveDisplayLayout(other, kPrimary);
    // These two entries bound the removal: the first is not a dictionary, and the second holds a
    // calibratedOrigin key but is not a receiver's layout. Both must come through unchanged.
    defaults_.set("Quorvel.Layout.broken", DefaultsValue(7));
    defaults_.set("Quorvel.Host.calibratedOrigin",
                  DefaultsValue(DefaultsDictionary{{"calibratedOrigin", 1}}));
    persistence_.removeSavedCalibrations();
    for (const DeviceID& receiver : {receiverA(), receiverB()}) {
        const DefaultsDictionary layout = stored(receiver);
        EXPECT_FALSE(layout.count("calibratedOrigin"));
        EXPECT_FALSE(layout.count("calibrationPrimary"));
        // The anchor and the protection were saved along with the calibration but are not part of
        // what is removed.
        EXPECT_TRUE(layout.count("anchorID"));
        EXPECT_TRUE(layout.count("placementProtection"));
    }
    EXPECT_EQ(defaults_.integer("Quorvel.Layout.broken"), 7);
    EXPECT_TRUE(defaults_.dictionary("Quorvel.Host.calibratedOrigin")->count("calibratedOrigin"));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
