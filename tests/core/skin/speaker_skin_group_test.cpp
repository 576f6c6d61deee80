/*
 * Pins the JSON form of the three messages that keep a group of speakers on one skin: the context,
 * the selection request and the selection command. Each is built from the same fixed ids and
 * token, encoded, compared with a literal text and decoded back. Since the comparison is on text,
 * renaming or reordering a field breaks it. Decoding checks structure and types, while range rules
 * are left to a separate validation step.
 */
#include "core/skin/speaker_skin_group.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

Bytes token() {
    // Sixteen different bytes, counting up from 0, so a lost or swapped byte would change the
    // encoded text.
    Bytes bytes(16);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

DeviceID receiver() {
    // The parse result is dereferenced without a check, which relies on the literal being a
    // well-formed UUID.
    return DeviceID{*Uuid::parse("11111111-2222-3333-4444-555555555555")};
}
Uuid request() {
    return *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
}

// A device id is coded as an object with a rawValue key, whereas the request id appears as a bare
// string.
constexpr const char* kReceiverJson = R"({"rawValue":"11111111-2222-3333-4444-555555555555"})";
constexpr const char* kTokenJson = R"("AAECAwQFBgcICQoLDA0ODw==")";

TEST(SpeakerSkinGroupMessages, ContextCodesAsGolden) {
    SpeakerSkinGroupContext context{receiver(), token(), 3};
    std::string golden = std::string(R"({"receiverID":)") + kReceiverJson +
                         R"(,"audioSessionToken":)" + kTokenJson + R"(,"connectedSpeakerCount":3})";
    EXPECT_EQ(encodeJsonText(context), golden);
    EXPECT_EQ(decodeJsonText<SpeakerSkinGroupContext>(golden), context);
}

TEST(SpeakerSkinGroupMessages, RequestCodesTheSkinByName) {
    SpeakerSkinGroupSelectionRequest selection{request(), receiver(), token(),
                                               SpeakerSkinStyle::transparentGlass};
    std::string golden = std::string(R"({"requestID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",)") +
                         R"("receiverID":)" + kReceiverJson + R"(,"audioSessionToken":)" +
                         kTokenJson + R"(,"skin":"transparentGlass"})";
    EXPECT_EQ(encodeJsonText(selection), golden);
    EXPECT_EQ(decodeJsonText<SpeakerSkinGroupSelectionRequest>(golden), selection);

    // Changing one field of a document that just decoded correctly ties the failure to the unknown
    // skin name.
    auto unknownSkin = json::parse(golden);
    unknownSkin["skin"] = "walnut";
    EXPECT_THROW(json::decode<SpeakerSkinGroupSelectionRequest>(unknownSkin), JsonCodingError);
}

TEST(SpeakerSkinGroupMessages, CommandOmitsAnAbsentTransition) {
    SpeakerSkinGroupSelectionCommand command{
        request(), receiver(), token(), SpeakerSkinStyle::ocean, 4, 750};
    std::string golden =
        std::string(R"({"requestID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",)") +
        R"("receiverID":)" + kReceiverJson + R"(,"audioSessionToken":)" + kTokenJson +
        R"(,"skin":"ocean","connectedSpeakerCount":4,"transitionMilliseconds":750})";
    EXPECT_EQ(encodeJsonText(command), golden);
    EXPECT_EQ(decodeJsonText<SpeakerSkinGroupSelectionCommand>(golden), command);

    // An absent transition leaves its key out when written, but both a missing key and an explicit
    // null are accepted when read.
    command.transitionMilliseconds.reset();
    Json encoded = json::encode(command);
    EXPECT_FALSE(encoded.contains("transitionMilliseconds"));
    EXPECT_EQ(json::decode<SpeakerSkinGroupSelectionCommand>(encoded), command);
    encoded["transitionMilliseconds"] = nullptr;
    EXPECT_EQ(json::decode<SpeakerSkinGroupSelectionCommand>(encoded), command);
    // Deriving the request drops the speaker count and the transition and keeps the other four
    // fields.
    EXPECT_EQ(command.request(), (SpeakerSkinGroupSelectionRequest{request(), receiver(), token(),
                                                                   SpeakerSkinStyle::ocean}));
}

TEST(SpeakerSkinGroupMessages, CountsDecodeByWidthNotByRange) {
    Json context = json::encode(SpeakerSkinGroupContext{receiver(), token(), 1});
    // Nine speakers decode without complaint although validation would refuse that count. 300 does
    // not fit the width of the field, so it already fails in decoding.
    context["connectedSpeakerCount"] = 9;
    EXPECT_EQ(json::decode<SpeakerSkinGroupContext>(context).connectedSpeakerCount, 9);
    context["connectedSpeakerCount"] = 300;
    EXPECT_THROW(json::decode<SpeakerSkinGroupContext>(context), JsonCodingError);
    context.erase("audioSessionToken");
    EXPECT_THROW(json::decode<SpeakerSkinGroupContext>(context), JsonCodingError);
}

TEST(SpeakerSkinStyle, EveryStyleButClassicWearsASkin) {
    for (auto style : allCases<SpeakerSkinStyle>()) {
        EXPECT_EQ(hasSkin(style), style != SpeakerSkinStyle::classic) << caseName(style);
    }
    // A new style changes this count, a reminder to decide whether hasSkin() should be true for
    // it.
    EXPECT_EQ(allCases<SpeakerSkinStyle>().size(), 10u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
