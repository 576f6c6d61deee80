/*
 * Tests the description of a skin image and its speaker openings, from the catalog's built-in
 * prototype to the checks that reject a bad one. Most cases copy the prototype, damage one part
 * and compare the error case that validate() reports, or nullopt if it accepts. Cases with two
 * faults fix the order of the checks, since the first fault found is the one reported. Decoding
 * does not validate, so a caller that reads a profile from JSON has to call validate() itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/skin/internal_skin_asset_error.hpp"
#include "core/skin/transparent_internal_skin_asset_catalog.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum InternalSkinAssetErrorCase;
using TransparentInternalSkinAssetCatalog::referencePrototype;

// Range checks have to reject NaN explicitly or be written so that a false comparison means
// failure; the cases using this value cover a coordinate and a response.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Turns the thrown error into a value that a table can compare, with nullopt for success. It
// serves whole profiles and single masks alike, and an exception of another type passes through
// and fails the test.
template <class T>
std::optional<InternalSkinAssetErrorCase> failure(const T& value) {
    try {
        value.validate();
    } catch (const InternalSkinAssetError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(TransparentInternalSkinAssetCatalog, ThePrototypeIsValidAndUnverified) {
    const auto& prototype = referencePrototype();
    EXPECT_EQ(failure(prototype), std::nullopt);
    EXPECT_EQ(prototype.referenceAspectRatio(), 1280.0 / 960.0);
    // Being valid and being verified are separate: the prototype passes validate() but lists no
    // model and carries prototype evidence.
    EXPECT_FALSE(prototype.isModelVerified());
    EXPECT_FALSE(prototype.supports(""));
    EXPECT_TRUE(TransparentInternalSkinAssetCatalog::verifiedModelAssets().empty());
    for (const auto& mask : prototype.speakerMasks) {
        // Left openings start at 0.014. Right ones start at 0.926 and are 0.06 wide, so 1 - 0.926
        // - 0.06 leaves the same 0.014; the tolerance absorbs the rounding of that subtraction.
        EXPECT_NEAR(
            mask.normalizedRect.x < 0.5 ? mask.normalizedRect.x : 1 - mask.normalizedRect.x - 0.06,
            0.014, 1e-12)
            << "each opening 0.014 from its side";
    }
}

TEST(TransparentInternalSkinAssetCatalog, GivesThePrototypeOnlyWhenEnabledAndAllowed) {
    for (const char* model : {"iPad8,12", "", "iPhone15,2"}) {
        // The model does not narrow the answer: even an empty identifier gets the prototype when
        // both flags are set, although the prototype supports none of these models.
        EXPECT_EQ(TransparentInternalSkinAssetCatalog::profile(model, true, true),
                  referencePrototype())
            << model;
        // One flag alone is not enough, whichever of the two it is.
        EXPECT_EQ(TransparentInternalSkinAssetCatalog::profile(model, false, true), std::nullopt);
        EXPECT_EQ(TransparentInternalSkinAssetCatalog::profile(model, true, false), std::nullopt);
        EXPECT_EQ(TransparentInternalSkinAssetCatalog::profile(model, false, false), std::nullopt);
    }
}

TEST(TransparentInternalSkinAssetCatalog, CodesThePrototypeAsGolden) {
    // Pins the stored key names, the enum spellings and the order of the masks. The empty
    // identifier list is written as an empty array, not left out.
    test::expectGolden(referencePrototype(), R"({
        "assetName": "InternalSkinReferencePrototype",
        "supportedModelIdentifiers": [],
        "referencePixelWidth": 1280,
        "referencePixelHeight": 960,
        "referenceOrientation": "landscapeCameraEdgeUp",
        "speakerMasks": [
            {"position": "topLeft", "channel": "left",
             "normalizedRect": {"x": 0.014, "y": 0.065, "width": 0.06, "height": 0.184},
             "bassResponse": 1.0, "midResponse": 1.0, "highResponse": 1.0},
            {"position": "topRight", "channel": "right",
             "normalizedRect": {"x": 0.926, "y": 0.065, "width": 0.06, "height": 0.184},
             "bassResponse": 1.0, "midResponse": 1.0, "highResponse": 1.0},
            {"position": "bottomLeft", "channel": "left",
             "normalizedRect": {"x": 0.014, "y": 0.76, "width": 0.06, "height": 0.184},
             "bassResponse": 1.0, "midResponse": 1.0, "highResponse": 1.0},
            {"position": "bottomRight", "channel": "right",
             "normalizedRect": {"x": 0.926, "y": 0.76, "width": 0.06, "height": 0.184},
             "bassResponse": 1.0, "midResponse": 1.0, "highResponse": 1.0}],
        "evidence": "referencePrototype"})");
}

TEST(InternalSkinAssetProfile, ValidatesInOrder) {
    struct Case {
        const char* what;
        std::function<void(InternalSkinAssetProfile&)> edit;
        std::optional<InternalSkinAssetErrorCase> expected;
    };
    // Names and identifiers count as blank when they hold nothing but white space, including
    // Unicode spaces such as U+3000, U+2028 and U+00A0. An empty list of identifiers is accepted,
    // as the prototype itself shows, but a blank entry in the list is not.
    const Case cases[] = {
        {"the prototype", [](auto&) {}, std::nullopt},
        {"a name of spaces and newlines", [](auto& a) { a.assetName = " \n\t\u3000\u2028 "; },
         invalidAssetName},
        {"an empty name", [](auto& a) { a.assetName.clear(); }, invalidAssetName},
        {"width 0, no masks",
         [](auto& a) {
             // Two faults at once: the size is reported, so it is checked before the masks.
             a.referencePixelWidth = 0;
             a.speakerMasks.clear();
         },
         invalidReferenceSize},
        {"height -1", [](auto& a) { a.referencePixelHeight = -1; }, invalidReferenceSize},
        {"a valid then an empty identifier",
         [](auto& a) {
             // The first identifier is good, so this fails only if the check goes on through the
             // list.
             a.supportedModelIdentifiers = {"iPad8,12", ""};
         },
         invalidModelIdentifier},
        {"a blank identifier", [](auto& a) { a.supportedModelIdentifiers = {"\u00a0"}; },
         invalidModelIdentifier},
        {"no masks", [](auto& a) { a.speakerMasks.clear(); }, missingSpeakerMask},
        {"two at topLeft",
         [](auto& a) { a.speakerMasks[1].position = InternalSkinSpeakerPosition::topLeft; },
         duplicateSpeakerPosition},
        {"two at topLeft, the second off the image",
         [](auto& a) {
             // The second mask is a duplicate and also runs off the image, 0.926 + 0.2 = 1.126.
             // The rectangle is reported, so a mask's own checks come before the comparison of
             // positions.
             a.speakerMasks[1].position = InternalSkinSpeakerPosition::topLeft;
             a.speakerMasks[1].normalizedRect.width = 0.2;
         },
         invalidNormalizedRect},
        {"one mask alone", [](auto& a) { a.speakerMasks.resize(1); }, std::nullopt},
        {"a mask that responds to nothing",
         [](auto& a) {
             // The fault is in the third mask, after two good ones, and shows that the profile
             // also applies the masks' own response checks.
             auto& m = a.speakerMasks[2];
             m.bassResponse = m.midResponse = m.highResponse = 0;
         },
         invalidSpeakerMask},
    };
    for (const auto& c : cases) {
        // Plain auto makes a copy, so the edits never reach the catalog's prototype.
        auto asset = referencePrototype();
        c.edit(asset);
        EXPECT_EQ(failure(asset), c.expected) << c.what;
    }
}

TEST(InternalSkinSpeakerMask, ChecksItsRectangleThenItsResponses) {
    struct Case {
        const char* what;
        std::function<void(InternalSkinSpeakerMask&)> edit;
        std::optional<InternalSkinAssetErrorCase> expected;
    };
    // The edits apply to the top left opening, whose height is 0.184. Moving y to 0.9 therefore
    // puts its bottom at 1.084, past the edge, while x 0.94 with width 0.06 ends at the edge and
    // is allowed.
    const Case cases[] = {
        {"x 0.94, width 0.06", [](auto& m) { m.normalizedRect.x = 0.94; }, std::nullopt},
        {"x 0.94, width 0.0600011",
         [](auto& m) {
             // 0.94 + 0.0600011 = 1.0000011, which is just beyond the allowed overshoot of one
             // millionth.
             m.normalizedRect.x = 0.94;
             m.normalizedRect.width = 0.0600011;
         },
         invalidNormalizedRect},
        {"x 0.94, width 0.060001 (the tolerance)",
         [](auto& m) {
             // 0.94 + 0.060001 = 1.000001, the furthest right edge the table accepts.
             m.normalizedRect.x = 0.94;
             m.normalizedRect.width = 0.060001;
         },
         std::nullopt},
        {"width 0", [](auto& m) { m.normalizedRect.width = 0; }, invalidNormalizedRect},
        {"height -0.1", [](auto& m) { m.normalizedRect.height = -0.1; }, invalidNormalizedRect},
        {"x -0.01", [](auto& m) { m.normalizedRect.x = -0.01; }, invalidNormalizedRect},
        {"y NaN", [](auto& m) { m.normalizedRect.y = kNaN; }, invalidNormalizedRect},
        {"bottom past the edge", [](auto& m) { m.normalizedRect.y = 0.9; }, invalidNormalizedRect},
        {"responses 0, 0, 0.1",
         [](auto& m) {
             // One response above zero is enough; the mask is refused when all three are zero or
             // when one lies outside 0 to 1.
             m.bassResponse = 0;
             m.midResponse = 0;
             m.highResponse = 0.1;
         },
         std::nullopt},
        {"responses all 0", [](auto& m) { m.bassResponse = m.midResponse = m.highResponse = 0; },
         invalidSpeakerMask},
        {"a response of 1.0001", [](auto& m) { m.midResponse = 1.0001; }, invalidSpeakerMask},
        {"a NaN response", [](auto& m) { m.highResponse = kNaN; }, invalidSpeakerMask},
        {"a bad rectangle and responses",
         [](auto& m) {
             // Both parts are bad and the rectangle is reported, so it is checked first.
             m.normalizedRect.width = 0;
             m.bassResponse = -1;
         },
         invalidNormalizedRect},
    };
    for (const auto& c : cases) {
        auto mask = referencePrototype().speakerMasks[0];
        c.edit(mask);
        EXPECT_EQ(failure(mask), c.expected) << c.what;
    }
}

TEST(InternalSkinAssetProfile, KnowsItsModelsAndKeepsWhatItDecodes) {
    auto asset = referencePrototype();
    // Evidence alone does not verify an asset. It also needs at least one supported model, which
    // the next steps add.
    asset.evidence = InternalSkinAssetEvidence::verifiedModelAsset;
    EXPECT_FALSE(asset.isModelVerified()) << "verified for no model";
    asset.supportedModelIdentifiers = {"iPad13,4", "iPad13,5"};
    EXPECT_TRUE(asset.isModelVerified());
    EXPECT_TRUE(asset.supports("iPad13,5"));
    // Identifiers are matched by exact case.
    EXPECT_FALSE(asset.supports("ipad13,5"));

    Json json = json::encode(asset);
    // A width of 5 is far off the image, yet it decodes and is refused only once validate() runs.
    json["speakerMasks"][0]["normalizedRect"]["width"] = 5;
    const auto decoded = json::decode<InternalSkinAssetProfile>(json);
    EXPECT_EQ(decoded.speakerMasks[0].normalizedRect.width, 5);
    EXPECT_EQ(failure(decoded), invalidNormalizedRect);
    // Unlike a number out of range, an unknown enum name cannot be represented, so decoding itself
    // throws. The path includes the array index, which tells which of the four masks is at fault.
    json["speakerMasks"][3]["channel"] = "centre";
    try {
        (void)json::decode<InternalSkinAssetProfile>(json);
        ADD_FAILURE() << "an unknown channel decoded";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(error.path(), "speakerMasks[3].channel");
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
