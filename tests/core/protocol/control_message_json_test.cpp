// The wire JSON of each family of control messages, written out by hand, and
// the decoder's refusals of malformed bodies.

#include <gtest/gtest.h>

#include <string>

#include "core/protocol/control_message.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/protocol/control_message_samples.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using K = ControlMessageKind;
using M = ControlMessage;

// These are complete JSON values, with their own braces or quotes, so a marker stands directly
// after the colon without quotes round it.
constexpr const char* kA = R"({"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"})";
constexpr const char* kB = R"({"rawValue":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})";
constexpr const char* kToken = R"("AAECAwQFBgcICQoLDA0ODw==")";

// Replaces the markers $A, $B and $T with the values above, turning {"receiver":$A} into
// {"receiver":{"rawValue":"5B0C..."}}. Texts without markers come back unchanged.
std::string withIds(std::string text) {
    // Spelling out std::pair in the first element fixes the list's type, which lets the other two
    // be bare braces.
    for (auto [marker, value] : {std::pair{"$A", kA}, {"$B", kB}, {"$T", kToken}}) {
        // Searches from the start after each replacement. This ends because no value contains a
        // marker; one that did would loop for ever. The 2 is the length of each marker.
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
            text.replace(at, 2, value);
        }
    }
    return text;
}

// Pairs a message with its exact text. The json still holds markers until withIds has run over it,
// and family only labels failures.
struct Golden {
    const char* family;
    ControlMessage message;
    std::string json;
};

std::vector<Golden> goldens() {
    // Shared by the descriptor row and, through surface, by the two surface validation rows. It
    // has to match validCapabilities() member for member, including the order.
    const auto capabilities =
        R"({"platform":"iPadOS","nativeWidth":2732,"nativeHeight":2048,"maximumRefreshRate":120,)"
        R"("maximumStreamPixelDimension":2732,"compatibilityTier":"current","supportsHEVC":true,)"
        R"("supportsHDR":true,"supportsTouch":true,"remoteInputCapabilities":63})";
    const std::string request =
        R"({"id":"11111111-2222-3333-4444-555555555555","receiverID":$A,"roles":3})";
    // The text form of testing::surfaceValidation(), so a change to that sample needs the same
    // change here.
    const std::string surface =
        std::string(R"({"sessionID":"C0C0C0C0-0000-4000-8000-000000000001",)") +
        R"("challengeID":"C0C0C0C0-0000-4000-8000-000000000002","receiverID":$A,)" +
        R"("displayMode":{"pixelWidth":2048,"pixelHeight":1536,"logicalScale":2.0,"refreshRate":60},)" +
        R"("capabilities":)" + capabilities + "}";
    auto samples = testing::sampleOfEveryCase();
    // Indexes by the numeric value of the kind, which works because the samples stand in declared
    // order.
    auto sample = [&](K kind) { return samples[static_cast<std::size_t>(kind)]; };
    // Rows built with M::make in place carry values the samples lack: the largest 64-bit sequence,
    // a zero time, a reason whose quotes need escaping, and a finish command. The texts also fix
    // the naming rule: a labelled value appears under its label, an unlabelled one under "_0", and
    // the surface validation response has both. Receiver and camera IDs are objects with a
    // rawValue, whereas session, grant and request IDs are plain strings.
    return {
        {"heartbeat", M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5000000000}),
         R"({"ping":{"sequence":7,"sentNanoseconds":5000000000}})"},
        {"heartbeat", M::make<K::pong>(std::uint64_t{18446744073709551615u}, std::uint64_t{0}),
         R"({"pong":{"sequence":18446744073709551615,"sentNanoseconds":0}})"},
        {"goodbye", M::make<K::disconnect>(std::string("a \"quoted\" reason")),
         R"({"disconnect":{"reason":"a \"quoted\" reason"}})"},
        {"descriptor", sample(K::receiverDescriptor),
         std::string(R"({"receiverDescriptor":{"_0":{"id":$A,"name":"거실 iPad","capabilities":)") +
             capabilities + "}}}"},
        {"channel readiness", sample(K::receiverReady),
         R"({"receiverReady":{"receiver":$A,"videoPort":50000,"videoSessionToken":$T}})"},
        {"channel readiness", sample(K::cursorChannelReady),
         R"({"cursorChannelReady":{"receiver":$A,"cursorPort":50001,"videoSessionToken":$T}})"},
        {"channel readiness", sample(K::programAudioReady),
         R"({"programAudioReady":{"receiver":$A,"audioPort":50002,"audioSessionToken":$T}})"},
        {"receiver notices", sample(K::inputControllerReady),
         R"({"inputControllerReady":{"receiver":$A}})"},
        {"receiver notices", sample(K::beginStream), R"({"beginStream":{"receiver":$A}})"},
        {"receiver notices", sample(K::requestKeyFrame), R"({"requestKeyFrame":{"receiver":$A}})"},
        {"receiver notices", sample(K::streamConfigurationReady),
         R"({"streamConfigurationReady":{"receiver":$A,"configurationID":"5C5C5C5C-0000-4000-8000-000000000001"}})"},
        {"device session", sample(K::beginDeviceSession),
         R"({"beginDeviceSession":{"_0":)" + request + "}}"},
        {"device session", sample(K::deviceSessionRoleUpgradeResult),
         R"({"deviceSessionRoleUpgradeResult":{"_0":{"request":)" + request +
             R"(,"accepted":false,"failure":"unsupportedRoles"}}})"},
        {"stream", sample(K::streamConfiguration),
         R"({"streamConfiguration":{"_0":{"configurationID":"5C5C5C5C-0000-4000-8000-000000000001",)"
         R"("receiverID":$A,"displayMode":{"pixelWidth":2732,"pixelHeight":2048,"logicalScale":2.0,)"
         R"("refreshRate":120},"codec":"hevc","targetBitrate":40000000,"videoPort":50000,)"
         R"("videoSessionToken":$T,"colorMode":"hdr10"}}})"},
        {"input grants", sample(K::inputGrantAcknowledgement),
         R"({"inputGrantAcknowledgement":{"grantID":"6A6A6A6A-0000-4000-8000-000000000001"}})"},
        {"input grants", sample(K::inputGrantRevoked),
         R"({"inputGrantRevoked":{"grantID":"6A6A6A6A-0000-4000-8000-000000000001"}})"},
        {"input grants", sample(K::releaseAllInputs),
         R"({"releaseAllInputs":{"grantID":"6A6A6A6A-0000-4000-8000-000000000001"}})"},
        // Destination and outcome travel as their numbers, not case names.
        {"window transfer", sample(K::windowTransferRequest),
         R"({"windowTransferRequest":{"_0":{"id":"77777777-0000-4000-8000-000000000001",)"
         R"("receiverID":$A,"destination":1}}})"},
        {"window transfer", sample(K::windowTransferResponse),
         R"({"windowTransferResponse":{"_0":{"requestID":"77777777-0000-4000-8000-000000000001",)"
         R"("receiverID":$A,"destination":1,"outcome":2}}})"},
        {"input", sample(K::input),
         R"({"input":{"_0":{"grantID":"6A6A6A6A-0000-4000-8000-000000000001","sequence":42,)"
         R"("displayID":$A,"event":{"pointerMove":{"display":$A,"normalizedX":0.25,"normalizedY":0.75}},)"
         R"("sentAtNanoseconds":1234567890}}})"},
        {"calibration",
         M::make<K::calibrationCommand>(DisplayCalibrationCommand::finish(
             testing::uuid("C0C0C0C0-0000-4000-8000-000000000001"))),
         R"({"calibrationCommand":{"_0":{"finish":{"sessionID":"C0C0C0C0-0000-4000-8000-000000000001"}}}})"},
        {"calibration", sample(K::calibrationCommand),
         R"({"calibrationCommand":{"_0":{"beginRound":{"session":{"id":"C0C0C0C0-0000-4000-8000-000000000001",)"
         R"("cameraIDs":[$B],"displayIDs":[$A,$B],"cameraPolicy":"participatingDisplays"},)"
         R"("roundID":"C0C0C0C0-0000-4000-8000-000000000003","cameraID":$B}}}})"},
        {"calibration", sample(K::calibrationDeclined),
         R"({"calibrationDeclined":{"sessionID":"C0C0C0C0-0000-4000-8000-000000000001",)"
         R"("roundID":"C0C0C0C0-0000-4000-8000-000000000003","cameraID":$B}})"},
        {"calibration", sample(K::calibrationSurfaceValidationRequest),
         R"({"calibrationSurfaceValidationRequest":{"_0":)" + surface + "}}"},
        {"calibration", sample(K::calibrationSurfaceValidationResponse),
         R"({"calibrationSurfaceValidationResponse":{"_0":)" + surface + R"(,"accepted":true}})"},
    };
}

// Checks both directions against the same handwritten text. A round trip alone would miss an error
// that the encoder and decoder share.
TEST(ControlMessageJson, WritesEachFamilyExactly) {
    for (const auto& golden : goldens()) {
        auto expected = withIds(golden.json);
        // A comparison of whole strings, so member order, spacing, upper-case UUIDs and number
        // forms such as 2.0 are all part of what is checked.
        EXPECT_EQ(encodeJsonText(golden.message), expected) << golden.family;
        EXPECT_EQ(decodeJsonText<ControlMessage>(expected), golden.message) << golden.family;
    }
}

TEST(ControlMessageJson, ReadsMembersInAnyOrderAndIgnoresUnknownOnes) {
    // Unknown members are dropped at the top level and inside the case. "Ping" counts as unknown
    // because names are case-sensitive, which leaves exactly one case key.
    auto message = decodeJsonText<ControlMessage>(
        R"({"future":{"x":1},"ping":{"extra":true,"sentNanoseconds":5,"sequence":7},"Ping":{}})");
    EXPECT_EQ(message, M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5}));
    // A UUID is read in either letter case but written in upper case, so this text does not come
    // back byte for byte.
    auto lowerCase = decodeJsonText<ControlMessage>(
        R"({"releaseAllInputs":{"grantID":"6a6a6a6a-0000-4000-8000-000000000001"}})");
    EXPECT_EQ(encodeJsonText(lowerCase),
              R"({"releaseAllInputs":{"grantID":"6A6A6A6A-0000-4000-8000-000000000001"}})");
    // Range checks are the consumer's: port 0 and a 3-byte token decode.
    auto loose = decodeJsonText<ControlMessage>(
        withIds(R"({"receiverReady":{"receiver":$A,"videoPort":0,"videoSessionToken":"AAEC"}})"));
    // Has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(loose.getIf<K::receiverReady>(), nullptr);
    // Four base64 characters without padding stand for three bytes. The decoder checks that the
    // token is base64, not that it has 16 bytes.
    EXPECT_EQ(loose.getIf<K::receiverReady>()->videoSessionToken.size(), 3u);
    // Cases only the host may send still decode; the host refuses them later.
    EXPECT_EQ(decodeJsonText<ControlMessage>(withIds(R"({"beginStream":{"receiver":$A}})")).kind(),
              K::beginStream);
}

TEST(ControlMessageJson, RefusesMalformedBodiesWithACodingError) {
    // One malformed body. A row without a reason accepts any JsonCodingError, so the wording of
    // those errors is free to change.
    struct Row {
        const char* what;
        std::string text;
        const char* reason = nullptr;  // exact reason where one is fixed
    };
    // Shared by all the ways of not having exactly one known case key. {"teleport":...} gets it
    // too: the unknown name is ignored, so the count is zero, just as for {}.
    const char* keys = "Invalid number of keys found, expected one.";
    // Several rows sit one step past a limit: 18446744073709551616 is one more than 64 bits hold,
    // 65536 one more than a 16-bit port, and roles 256 one more than a byte. These must be refused
    // and not wrapped, since 65536 cut to 16 bits would pass as port 0, which is decodable. The
    // nested calibration commands follow the same one-key rule as the outer message and give the
    // same reason.
    const Row rows[] = {
        {"two case keys",
         R"({"ping":{"sequence":1,"sentNanoseconds":2},"pong":{"sequence":1,"sentNanoseconds":2}})",
         keys},
        {"zero keys", "{}", keys},
        {"only an unknown key", R"({"Ping":{"sequence":1,"sentNanoseconds":2}})", keys},
        {"unknown case name", R"({"teleport":{"_0":{}}})", keys},
        {"not JSON", R"({"ping":)"},
        {"empty text", ""},
        {"not an object", R"(["ping"])"},
        {"a bare string", R"("ping")"},
        {"case value not an object", R"({"ping":7})"},
        {"case value null", R"({"ping":null})"},
        {"missing label", R"({"ping":{"sequence":1}})"},
        {"fractional sequence", R"({"ping":{"sequence":1.5,"sentNanoseconds":2}})"},
        {"negative sequence", R"({"ping":{"sequence":-1,"sentNanoseconds":2}})"},
        {"sequence beyond 64 bits",
         R"({"ping":{"sequence":18446744073709551616,"sentNanoseconds":2}})"},
        {"sequence as text", R"({"ping":{"sequence":"1","sentNanoseconds":2}})"},
        {"videoPort 65536",
         withIds(R"({"receiverReady":{"receiver":$A,"videoPort":65536,"videoSessionToken":$T}})")},
        {"videoPort -1",
         withIds(R"({"receiverReady":{"receiver":$A,"videoPort":-1,"videoSessionToken":$T}})")},
        {"token missing", withIds(R"({"receiverReady":{"receiver":$A,"videoPort":1}})")},
        {"token not base64",
         withIds(R"({"receiverReady":{"receiver":$A,"videoPort":1,"videoSessionToken":"AAE"}})")},
        {"token with bad alphabet",
         withIds(R"({"receiverReady":{"receiver":$A,"videoPort":1,"videoSessionToken":"AA*C"}})")},
        {"token null",
         withIds(R"({"receiverReady":{"receiver":$A,"videoPort":1,"videoSessionToken":null}})")},
        {"receiver as a bare UUID",
         R"({"requestKeyFrame":{"receiver":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"}})"},
        {"receiver with a bad UUID",
         R"({"requestKeyFrame":{"receiver":{"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8"}}})"},
        {"grantID missing from releaseAllInputs", R"({"releaseAllInputs":{}})"},
        {"grantID null", R"({"releaseAllInputs":{"grantID":null}})"},
        {"grantID not a UUID", R"({"releaseAllInputs":{"grantID":"not-a-uuid"}})"},
        {"unlabelled payload missing", R"({"statistics":{}})"},
        {"unlabelled payload null", R"({"statistics":{"_0":null}})"},
        {"accepted missing", withIds(R"({"calibrationSurfaceValidationResponse":{"_0":{}}})")},
        {"accepted as 1", R"({"calibrationSurfaceValidationResponse":{"_0":{},"accepted":1}})"},
        {"reason as a number", R"({"disconnect":{"reason":5}})"},
        {"nested command with two cases",
         R"({"calibrationCommand":{"_0":{"finish":{"sessionID":"C0C0C0C0-0000-4000-8000-000000000001"},"cancel":{"sessionID":"C0C0C0C0-0000-4000-8000-000000000001"}}}})",
         keys},
        {"nested command with a wrong-case key",
         R"({"calibrationCommand":{"_0":{"Finish":{"sessionID":"C0C0C0C0-0000-4000-8000-000000000001"}}}})",
         keys},
        {"descriptor with an unknown platform",
         withIds(
             R"({"receiverDescriptor":{"_0":{"id":$A,"name":"x","capabilities":{"platform":"tvOS"}}}})")},
        {"roles beyond a byte",
         withIds(
             R"({"beginDeviceSession":{"_0":{"id":"11111111-2222-3333-4444-555555555555","receiverID":$A,"roles":256}}})")},
    };
    for (const auto& row : rows) {
        try {
            // The result is dropped on purpose: getting past this call at all is the failure.
            decodeJsonText<ControlMessage>(row.text);
            ADD_FAILURE() << row.what << ": decoded";
        } catch (const JsonCodingError& error) {
            // A null reason means that only the type of the exception matters for this row.
            if (row.reason) {
                EXPECT_EQ(error.reason(), row.reason) << row.what;
            }
        } catch (const std::exception& other) {
            // Another exception type breaks the decoder's contract. ADD_FAILURE does not return,
            // so the remaining rows still run and each reports its own label.
            ADD_FAILURE() << row.what << ": threw another error: " << other.what();
        }
    }
}

TEST(DisplayCalibrationCommand, JsonOfEveryCase) {
    auto session = testing::calibrationSession();
    // The order matters below, where the commands are used by index: 0 begins a round, 1 finishes,
    // 2 cancels.
    const DisplayCalibrationCommand commands[] = {
        DisplayCalibrationCommand::beginRound(
            session, testing::uuid("C0C0C0C0-0000-4000-8000-000000000003"), testing::receiverB()),
        DisplayCalibrationCommand::finish(session.id),
        DisplayCalibrationCommand::cancel(session.id),
    };
    for (const auto& command : commands) {
        EXPECT_EQ(decodeJsonText<DisplayCalibrationCommand>(encodeJsonText(command)), command);
    }
    // Both carry the same session ID, so they can differ only by case; an equality that compared
    // payloads alone would fail here.
    EXPECT_NE(commands[1], commands[2]);
    EXPECT_EQ(encodeJsonText(commands[2]),
              R"({"cancel":{"sessionID":"C0C0C0C0-0000-4000-8000-000000000001"}})");
    // Unknown members are ignored beside the command's case key and inside its value, as they are
    // for a whole message.
    auto extra = decodeJsonText<DisplayCalibrationCommand>(
        R"({"cancel":{"sessionID":"C0C0C0C0-0000-4000-8000-000000000001","more":1},"note":2})");
    EXPECT_EQ(extra, commands[2]);
    // Starts from a valid encoding and removes one member, so the missing cameraID is the only
    // possible cause of the refusal.
    auto noCamera = json::parse(encodeJsonText(commands[0]));
    noCamera["beginRound"].erase("cameraID");
    EXPECT_THROW(json::decode<DisplayCalibrationCommand>(noCamera), JsonCodingError);
}

TEST(CalibrationSurfaceValidation, EqualityCoversEveryField) {
    // The text round trip comes first and shows that equal values compare equal; the checks after
    // it change one field at a time.
    auto a = testing::surfaceValidation();
    EXPECT_EQ(decodeJsonText<CalibrationSurfaceValidation>(encodeJsonText(a)), a);
    auto b = a;
    b.challengeID = testing::uuid("C0C0C0C0-0000-4000-8000-000000000009");
    EXPECT_NE(a, b);
    // Resetting b before each change keeps the earlier difference from hiding a field that
    // equality ignores.
    b = a;
    // A field inside the nested display mode, changed from 60 to 120, so equality must look into
    // members and not only at the IDs.
    b.displayMode.refreshRate = 120;
    EXPECT_NE(a, b);
    b = a;
    // The sample's capabilities have this set to true, so clearing it makes a real difference.
    b.capabilities.supportsHDR = false;
    EXPECT_NE(a, b);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
