// The room model's nodes and the space configuration that gathers them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/acoustic/adaptive_acoustic_space_configuration.hpp"
#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = AdaptiveAcousticSpaceValidationErrorCase;

// NaN compares false with every bound, so a range check written as "below the minimum or above the
// maximum" would let it through. The NaN rows in the tables below catch that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Turns the outcome of a check into text the tables can compare: the error's what(), or "passed"
// when nothing is thrown. Only AdaptiveAcousticSpaceValidationError is caught, so an exception of
// another type escapes and fails the test instead of matching a row.
std::string thrownCase(const std::function<void()>& check) {
    try {
        check();
    } catch (const AdaptiveAcousticSpaceValidationError& error) {
        return error.what();
    }
    return "passed";
}

// Builds the expected text from the error itself, so no row spells out a message. A row can tell
// two cases apart only as long as their what() texts differ.
std::string named(Case c) {
    return AdaptiveAcousticSpaceValidationError(c).what();
}
// Must stay equal to the literal that thrownCase returns, or every row that expects success fails.
const std::string kPassed = "passed";

// The valid baseline that the tables start from. It has to pass validate() untouched, because a
// row that changes one field blames the result on that field alone. Both identifiers are random,
// so two calls give nodes that do not trip the duplicate rules of the configuration.
SpeakerNode speaker(AcousticSpeakerDeviceKind kind = AcousticSpeakerDeviceKind::iPadRemote) {
    SpeakerNode node;
    node.id = Uuid::random();
    node.deviceID = DeviceID{Uuid::random()};
    node.kind = kind;
    node.deviceModelIdentifier = "iPad13,4";
    node.position = {1.5, 2, 0.8};
    node.orientation = {-90, 0, 0};
    node.placementRevision = 7;
    node.routeFingerprint = Bytes{0x01, 0x02};
    // The measurement basis and the measured figure are left at their defaults here. The timing
    // rows rely on that: setting either one without the other must be refused.
    node.timing.networkOneWayMilliseconds = 4;
    node.timing.outputPresentationLatencyMilliseconds = 12;
    node.timing.acousticPropagationMilliseconds = 6;
    node.timing.confidence = 0.8;
    // Filled by position, so reordering the fields of the type would shift these numbers without a
    // word in the test. The upper reliable limit of 18000 Hz is the value the "equal reliable
    // limits" row copies into the lower one.
    node.capabilities = {80, 18000, 2, 3, -6, true, SpeakerCapabilityEvidence::measured};
    return node;
}

// The valid baseline for listeners, with a fresh id on each call. Orientation and reference device
// stay unset on purpose: the coding test expects both keys to be missing, and the "as built" row
// shows that validation accepts their absence.
ListenerNode listener() {
    ListenerNode node;
    node.id = Uuid::random();
    node.position = {0, 0, 1.1};
    node.positionConfidence = 0.7;
    node.optimizationWeight = 1;
    node.placementRevision = 7;
    return node;
}

// Limits are inclusive: exactly 100 m, 90 degrees of pitch and 180 degrees of yaw or roll pass,
// and the next step beyond is refused. The distance check uses differences of 3, 4 and 12: the
// horizontal part is 5, and 5 with 12 gives 13.
TEST(AcousticRoomModel, PositionsAndOrientationsHoldTheirBoundsExactly) {
    struct Row {
        const char* what;
        AcousticVector3 position;
        AcousticOrientation orientation;
        std::string expected;
    };
    // Each failing row breaks a single component, so the expected case can come from one rule
    // only. An empty pair of braces stands for the default position or orientation, which
    // therefore has to be valid.
    const Row rows[] = {
        {"at both 100 m bounds", {100, -100, 0}, {-180, 90, 180}, kPassed},
        {"100.000001 m", {0, 100.000001, 0}, {}, named(Case::invalidCoordinate)},
        {"NaN coordinate", {0, 0, kNaN}, {}, named(Case::invalidCoordinate)},
        {"infinite coordinate", {-kInfinity, 0, 0}, {}, named(Case::invalidCoordinate)},
        {"pitch 90.5", {}, {0, 90.5, 0}, named(Case::invalidOrientation)},
        {"roll -180.1", {}, {0, 0, -180.1}, named(Case::invalidOrientation)},
        {"NaN yaw", {}, {kNaN, 0, 0}, named(Case::invalidOrientation)},
    };
    for (const auto& row : rows) {
        auto node = speaker();
        node.position = row.position;
        node.orientation = row.orientation;
        EXPECT_EQ(thrownCase([&] { node.validate(); }), row.expected) << row.what;
    }
    // Hypot of the horizontal hypot and the height.
    EXPECT_DOUBLE_EQ((AcousticVector3{1, 2, 2}.distance({4, 6, 14})), 13);
    // The difference is 2e300, and its square is far beyond the range of a double. A plain square
    // root of summed squares would return infinity here, while hypot keeps the result finite.
    EXPECT_EQ((AcousticVector3{1e300, 0, 0}.distance({-1e300, 0, 0})), 2e300);
}

// Rows come largely in pairs on either side of a limit, such as 20 Hz accepted and 19.9 Hz
// refused, or a 3 dB gain accepted and a 3.01 dB boost refused. The distortion threshold is
// optional, and leaving it out is valid.
TEST(AcousticRoomModel, CapabilitiesAndTimingRefuseEveryOutOfRangeFigure) {
    using Mutation = std::function<void(SpeakerNode&)>;
    struct Row {
        const char* what;
        Mutation change;
        std::string expected;
    };
    const Row rows[] = {
        {"reliable limits 20 and 24000 Hz",
         [](SpeakerNode& n) {
             // The comma makes one statement of both assignments. Both ends of the allowed band
             // are tested together: 20 and 24000 Hz are themselves permitted.
             n.capabilities.lowerReliableFrequencyHz = 20,
             n.capabilities.upperReliableFrequencyHz = 24000;
         },
         kPassed},
        {"equal reliable limits",
         [](SpeakerNode& n) { n.capabilities.lowerReliableFrequencyHz = 18000; },
         named(Case::invalidCapabilities)},
        {"19.9 Hz", [](SpeakerNode& n) { n.capabilities.lowerReliableFrequencyHz = 19.9; },
         named(Case::invalidCapabilities)},
        {"boost and gain 0 and 3 dB",
         [](SpeakerNode& n) {
             n.capabilities.maximumCorrectionBoostDB = 0,
             n.capabilities.maximumSafeDigitalGainDB = 3;
         },
         kPassed},
        {"boost 3.01 dB", [](SpeakerNode& n) { n.capabilities.maximumCorrectionBoostDB = 3.01; },
         named(Case::invalidCapabilities)},
        {"NaN safe gain", [](SpeakerNode& n) { n.capabilities.maximumSafeDigitalGainDB = kNaN; },
         named(Case::invalidCapabilities)},
        {"threshold 0 dBFS", [](SpeakerNode& n) { n.capabilities.distortionThresholdDBFS = 0; },
         kPassed},
        {"threshold -60 dBFS", [](SpeakerNode& n) { n.capabilities.distortionThresholdDBFS = -60; },
         kPassed},
        {"threshold 0.5 dBFS", [](SpeakerNode& n) { n.capabilities.distortionThresholdDBFS = 0.5; },
         named(Case::invalidCapabilities)},
        {"no threshold", [](SpeakerNode& n) { n.capabilities.distortionThresholdDBFS.reset(); },
         kPassed},
        {"end to end without its figure",
         [](SpeakerNode& n) {
             // The basis now promises a measured figure that is still absent. The next row has the
             // opposite mismatch, a figure without the basis, and both count as timing faults.
             n.timing.arrivalMeasurementBasis = ArrivalMeasurementBasis::measuredEndToEnd;
         },
         named(Case::invalidTiming)},
        {"decomposed with a measured figure",
         [](SpeakerNode& n) { n.timing.measuredEndToEndArrivalMilliseconds = 10; },
         named(Case::invalidTiming)},
        {"end to end measured at 0 ms",
         [](SpeakerNode& n) {
             n.timing.arrivalMeasurementBasis = ArrivalMeasurementBasis::measuredEndToEnd;
             // Zero is a real measurement and must not be treated like an absent one, which the
             // row two above refuses.
             n.timing.measuredEndToEndArrivalMilliseconds = 0;
         },
         kPassed},
        {"end to end measured at 1000.5 ms",
         [](SpeakerNode& n) {
             n.timing.arrivalMeasurementBasis = ArrivalMeasurementBasis::measuredEndToEnd;
             n.timing.measuredEndToEndArrivalMilliseconds = 1000.5;
         },
         named(Case::invalidTiming)},
        {"trim -100 ms", [](SpeakerNode& n) { n.timing.manualTrimMilliseconds = -100; }, kPassed},
        {"trim -100.5 ms", [](SpeakerNode& n) { n.timing.manualTrimMilliseconds = -100.5; },
         named(Case::invalidTiming)},
        {"confidence 1", [](SpeakerNode& n) { n.timing.confidence = 1; }, kPassed},
        {"confidence 1.01", [](SpeakerNode& n) { n.timing.confidence = 1.01; },
         named(Case::invalidTiming)},
        {"negative jitter margin",
         [](SpeakerNode& n) { n.timing.networkJitterMarginMilliseconds = -0.1; },
         named(Case::invalidTiming)},
        {"infinite decode time",
         [](SpeakerNode& n) { n.timing.decodeAndSchedulingMilliseconds = kInfinity; },
         named(Case::invalidTiming)},
        // Timing is judged before capabilities.
        {"bad timing and capabilities",
         [](SpeakerNode& n) {
             // Both parts are out of range, so the reported case reveals which check ran first.
             n.timing.confidence = 2, n.capabilities.maximumCorrectionBoostDB = 9;
         },
         named(Case::invalidTiming)},
    };
    for (const auto& row : rows) {
        // A fresh node for each row keeps one row's change from leaking into the next.
        auto node = speaker();
        row.change(node);
        EXPECT_EQ(thrownCase([&] { node.validate(); }), row.expected) << row.what;
    }
}

// Transport and arrival are separate sums. Transport is network, jitter margin and decoding: 3 + 2
// + 1.5 = 6.5. Arrival is presentation, propagation and trim: 4 + 3 - 2 = 5, with none of the
// transport time in it.
TEST(AcousticRoomModel, TimingSumsItsParts) {
    SpeakerTimingState timing;
    timing.networkOneWayMilliseconds = 3;
    timing.networkJitterMarginMilliseconds = 2;
    timing.decodeAndSchedulingMilliseconds = 1.5;
    timing.outputPresentationLatencyMilliseconds = 4;
    timing.acousticPropagationMilliseconds = 3;
    timing.manualTrimMilliseconds = -2;
    EXPECT_DOUBLE_EQ(timing.transportLatencyMilliseconds(), 6.5);
    EXPECT_DOUBLE_EQ(timing.acousticArrivalMilliseconds(), 5);
    timing.arrivalMeasurementBasis = ArrivalMeasurementBasis::measuredEndToEnd;
    timing.measuredEndToEndArrivalMilliseconds = 12;
    // The measured 12 ms takes the place of the presentation and propagation parts, but the manual
    // trim still applies: 12 - 2 = 10.
    EXPECT_DOUBLE_EQ(timing.acousticArrivalMilliseconds(), 10);
    // A missing figure counts as 0, whatever validation would say of it.
    timing.measuredEndToEndArrivalMilliseconds.reset();
    // Only the trim of -2 is left, so the sum can go below zero and is not clamped.
    EXPECT_DOUBLE_EQ(timing.acousticArrivalMilliseconds(), -2);
}

// Rows with two faults fix the order of the checks: identifiers before position, fingerprint
// before position, position before orientation, and orientation before timing. Moving a check
// inside validate() changes which case callers see, even though the same nodes are refused.
TEST(AcousticRoomModel, SpeakerNodeChecksIdentityBeforeEverythingElse) {
    using Mutation = std::function<void(SpeakerNode&)>;
    struct Row {
        const char* what;
        Mutation change;
        std::string expected;
    };
    const Row rows[] = {
        {"zero id and bad position",
         [](SpeakerNode& n) { n.id = Uuid{}, n.position.xMeters = 500; },
         named(Case::invalidIdentifier)},
        {"zero device", [](SpeakerNode& n) { n.deviceID = DeviceID{}; },
         named(Case::invalidIdentifier)},
        {"revision 0", [](SpeakerNode& n) { n.placementRevision = 0; },
         named(Case::invalidIdentifier)},
        // 64 two-byte characters: 128 bytes.
        {"128-byte model of 64 characters",
         [](SpeakerNode& n) {
             // The baseline model name must go first. Its eight bytes would otherwise bring the
             // total to 136, over the limit of 128, and the row would fail for the wrong reason.
             n.deviceModelIdentifier.clear();
             for (int i = 0; i < 64; ++i) n.deviceModelIdentifier += "\xC3\xA9";
         },
         kPassed},
        {"129-byte model", [](SpeakerNode& n) { n.deviceModelIdentifier = std::string(129, 'a'); },
         named(Case::invalidDeviceModelIdentifier)},
        {"empty model", [](SpeakerNode& n) { n.deviceModelIdentifier.clear(); },
         named(Case::invalidDeviceModelIdentifier)},
        {"model of spaces is not trimmed", [](SpeakerNode& n) { n.deviceModelIdentifier = "   "; },
         kPassed},
        {"128-byte fingerprint", [](SpeakerNode& n) { n.routeFingerprint = Bytes(128, 0xAB); },
         kPassed},
        {"129-byte fingerprint", [](SpeakerNode& n) { n.routeFingerprint = Bytes(129, 0xAB); },
         named(Case::invalidRouteFingerprint)},
        {"empty fingerprint and bad position",
         [](SpeakerNode& n) { n.routeFingerprint.clear(), n.position.yMeters = kNaN; },
         named(Case::invalidRouteFingerprint)},
        {"bad position and orientation",
         [](SpeakerNode& n) { n.position.zMeters = 101, n.orientation.pitchDegrees = 91; },
         named(Case::invalidCoordinate)},
        {"bad orientation and timing",
         [](SpeakerNode& n) { n.orientation.yawDegrees = 181, n.timing.confidence = -1; },
         named(Case::invalidOrientation)},
    };
    for (const auto& row : rows) {
        auto node = speaker();
        row.change(node);
        EXPECT_EQ(thrownCase([&] { node.validate(); }), row.expected) << row.what;
    }
}

// Faults in the id, revision, confidence, weight and reference device all collapse into
// invalidListener, while position and orientation report the same cases as for a speaker. The
// listener's own fields are judged first, as the row with weight 0 and an infinite coordinate
// shows. Weight must be above 0 and at most 1, so zero is excluded but one is not.
TEST(AcousticRoomModel, ListenerFaultsAreItsOwnButPositionAndOrientationKeepTheirs) {
    using Mutation = std::function<void(ListenerNode&)>;
    struct Row {
        const char* what;
        Mutation change;
        std::string expected;
    };
    const Row rows[] = {
        {"as built", [](ListenerNode&) {}, kPassed},
        {"zero id", [](ListenerNode& n) { n.id = Uuid{}; }, named(Case::invalidListener)},
        {"revision 0", [](ListenerNode& n) { n.placementRevision = 0; },
         named(Case::invalidListener)},
        {"confidence NaN", [](ListenerNode& n) { n.positionConfidence = kNaN; },
         named(Case::invalidListener)},
        {"weight 0", [](ListenerNode& n) { n.optimizationWeight = 0; },
         named(Case::invalidListener)},
        {"weight 1", [](ListenerNode& n) { n.optimizationWeight = 1; }, kPassed},
        {"weight 1.5", [](ListenerNode& n) { n.optimizationWeight = 1.5; },
         named(Case::invalidListener)},
        {"zero reference device", [](ListenerNode& n) { n.referenceDeviceID = DeviceID{}; },
         named(Case::invalidListener)},
        {"a reference device",
         [](ListenerNode& n) { n.referenceDeviceID = DeviceID{Uuid::random()}; }, kPassed},
        {"weight 0 and bad position",
         [](ListenerNode& n) { n.optimizationWeight = 0, n.position.xMeters = kInfinity; },
         named(Case::invalidListener)},
        {"bad position", [](ListenerNode& n) { n.position.xMeters = -100.5; },
         named(Case::invalidCoordinate)},
        {"pitch 100",
         [](ListenerNode& n) {
             // The baseline has no orientation, so the row assigns a whole value instead of
             // changing one angle. Once present, it must obey the same limits as a speaker's:
             // pitch 100 exceeds 90.
             n.orientation = AcousticOrientation{0, 100, 0};
         },
         named(Case::invalidOrientation)},
        {"facing forward",
         [](ListenerNode& n) {
             n.orientation = AcousticOrientation{90, 0, 0};
         },
         kPassed},
    };
    for (const auto& row : rows) {
        auto node = listener();
        row.change(node);
        EXPECT_EQ(thrownCase([&] { node.validate(); }), row.expected) << row.what;
    }
}

TEST(AcousticRoomModel, NodesCodeTheirFieldsAndOmitWhatIsAbsent) {
    auto node = speaker();
    // Setting the basis and the figure together puts the optional measurement into the JSON, so
    // the round trip below covers it too.
    node.timing.arrivalMeasurementBasis = ArrivalMeasurementBasis::measuredEndToEnd;
    node.timing.measuredEndToEndArrivalMilliseconds = 21.5;
    const auto json = json::encode(node);
    EXPECT_EQ(json.at("kind"), "iPadRemote");
    // Bytes are coded as Base64 text: 0x01 0x02 becomes "AQI=", with one padding character because
    // only two bytes are present.
    EXPECT_EQ(json.at("routeFingerprint"), "AQI=");
    EXPECT_EQ(json.at("placementRevision"), 7);
    EXPECT_EQ(json.at("id"), node.id.uuidString());
    // A device ID is coded as an object with a rawValue key, unlike the node's own id, which is a
    // bare string. Flattening it would change the stored format.
    EXPECT_EQ(json.at("deviceID").at("rawValue"), node.deviceID.rawValue.uuidString());
    EXPECT_EQ(json.at("timing").at("arrivalMeasurementBasis"), "measuredEndToEnd");
    EXPECT_EQ(json.at("capabilities").at("evidence"), "measured");
    EXPECT_EQ(json::decode<SpeakerNode>(json), node);

    const auto plain = listener();
    const auto listenerJson = json::encode(plain);
    // An absent optional leaves its key out altogether; a key holding null would fail this check.
    EXPECT_FALSE(listenerJson.contains("orientation"));
    EXPECT_FALSE(listenerJson.contains("referenceDeviceID"));
    EXPECT_EQ(json::decode<ListenerNode>(listenerJson), plain);

    // Decoding keeps an out-of-range value for validation to judge.
    auto bad = json;
    bad["position"]["xMeters"] = 1000;
    const auto decoded = json::decode<SpeakerNode>(bad);
    EXPECT_EQ(decoded.position.xMeters, 1000);
    EXPECT_EQ(thrownCase([&] { decoded.validate(); }), named(Case::invalidCoordinate));
    // A missing required key fails in decoding itself. The position is still 1000 here, but the
    // decode above accepted that, so the exception can only come from the removed key.
    bad.erase("capabilities");
    EXPECT_ANY_THROW(json::decode<SpeakerNode>(bad));
}

// Assembles a configuration without validating it, so tests can ask for counts the rules forbid.
// The braces fill the fields by position, ending with speakers, listeners and mode.
AdaptiveAcousticSpaceConfiguration space(std::vector<SpeakerNode> speakers,
                                         std::size_t listenerCount, ListenerOptimizationMode mode) {
    std::vector<ListenerNode> listeners;
    // Calling listener() for each entry gives each its own id. Copies of one listener would trip
    // the duplicate rule in the modes that allow several.
    for (std::size_t i = 0; i < listenerCount; ++i) listeners.push_back(listener());
    return {Uuid::random(), Uuid::random(), std::move(speakers), std::move(listeners), mode};
}

// Local speakers come first and remote ones after them. Rows that index into the result depend on
// this order: speakers(1, 2) has its two local nodes at 0 and 1 and the remote one at 2.
std::vector<SpeakerNode> speakers(std::size_t remote, std::size_t macLocal = 0) {
    std::vector<SpeakerNode> nodes;
    for (std::size_t i = 0; i < macLocal; ++i)
        nodes.push_back(speaker(AcousticSpeakerDeviceKind::macLocal));
    for (std::size_t i = 0; i < remote; ++i) {
        // Alternates iPad and iPhone so that the limit on remote speakers is tested across both
        // kinds; speakers(5) holds three of one and two of the other.
        nodes.push_back(speaker(i % 2 ? AcousticSpeakerDeviceKind::iPhoneRemote
                                      : AcousticSpeakerDeviceKind::iPadRemote));
    }
    return nodes;
}

// Personal takes exactly one listener, sofa two to five and room three to eight. The rows test
// both ends of each range and the counts just outside them.
TEST(AdaptiveAcousticSpaceConfiguration, ListenerCountsSuitTheMode) {
    using Mode = ListenerOptimizationMode;
    struct Row {
        Mode mode;
        std::size_t listeners;
        bool valid;
    };
    const Row rows[] = {
        {Mode::personal, 0, false}, {Mode::personal, 1, true}, {Mode::personal, 2, false},
        {Mode::sofa, 0, false},     {Mode::sofa, 1, false},    {Mode::sofa, 2, true},
        {Mode::sofa, 5, true},      {Mode::sofa, 6, false},    {Mode::room, 0, false},
        {Mode::room, 2, false},     {Mode::room, 3, true},     {Mode::room, 8, true},
        {Mode::room, 9, false},
    };
    for (const auto& row : rows) {
        // Two speakers is the smallest number accepted, so the speaker rules pass and the listener
        // count alone decides the row.
        const auto configuration = space(speakers(2), row.listeners, row.mode);
        EXPECT_EQ(thrownCase([&] { configuration.validate(); }),
                  row.valid ? kPassed : named(Case::invalidListenerCount))
            << caseName(row.mode) << " with " << row.listeners;
    }
}

// The order shown is identifiers, speaker count, then the speakers one by one, then their kinds.
// "Six speakers" holds five remote nodes as well, yet reports the count, so the count is judged
// before the remote limit of four. A copied node shares both id and device and reports the node,
// so ids are compared before devices.
TEST(AdaptiveAcousticSpaceConfiguration, RefusesWithTheFirstFailingRule) {
    using Mode = ListenerOptimizationMode;
    using Mutation = std::function<void(AdaptiveAcousticSpaceConfiguration&)>;
    struct Row {
        const char* what;
        Mutation change;
        std::string expected;
    };
    const Row rows[] = {
        {"valid", [](auto&) {}, kPassed},
        {"zero configuration and one speaker",
         [](auto& c) { c.configurationID = Uuid{}, c.speakerNodes.resize(1); },
         named(Case::invalidIdentifier)},
        {"zero layout revision", [](auto& c) { c.layoutRevision = Uuid{}; },
         named(Case::invalidIdentifier)},
        {"one speaker", [](auto& c) { c.speakerNodes.resize(1); },
         named(Case::invalidSpeakerCount)},
        {"six speakers", [](auto& c) { c.speakerNodes = speakers(5, 1); },
         named(Case::invalidSpeakerCount)},
        {"four remote and one local", [](auto& c) { c.speakerNodes = speakers(4, 1); }, kPassed},
        {"five remote", [](auto& c) { c.speakerNodes = speakers(5); },
         named(Case::tooManyRemoteSpeakers)},
        {"two local", [](auto& c) { c.speakerNodes = speakers(1, 2); },
         named(Case::multipleMacLocalSpeakers)},
        // Kinds are counted only after every speaker passed.
        {"two local and a malformed third",
         [](auto& c) {
             c.speakerNodes = speakers(1, 2);
             // Index 2 is the remote speaker, after both local ones. A check that counted kinds
             // while walking the list would stop at the second local node and never reach this
             // fault.
             c.speakerNodes[2].position.xMeters = kNaN;
         },
         named(Case::invalidCoordinate)},
        {"same node twice", [](auto& c) { c.speakerNodes[1] = c.speakerNodes[0]; },
         named(Case::duplicateSpeakerNode)},
        {"same id, other device", [](auto& c) { c.speakerNodes[1].id = c.speakerNodes[0].id; },
         named(Case::duplicateSpeakerNode)},
        {"same device, other id",
         [](auto& c) { c.speakerNodes[1].deviceID = c.speakerNodes[0].deviceID; },
         named(Case::duplicateSpeakerDevice)},
        {"duplicate before a later malformed speaker",
         [](auto& c) {
             c.speakerNodes = speakers(3);
             // Validity and duplicates are checked in the same pass: speaker 1 is refused before
             // speaker 2 is looked at. Validating all speakers first would report
             // invalidIdentifier for the zero revision instead.
             c.speakerNodes[1].deviceID = c.speakerNodes[0].deviceID;
             c.speakerNodes[2].placementRevision = 0;
         },
         named(Case::duplicateSpeakerDevice)},
        {"no listeners", [](auto& c) { c.listenerNodes.clear(); },
         named(Case::invalidListenerCount)},
        {"listener weight 0", [](auto& c) { c.listenerNodes[0].optimizationWeight = 0; },
         named(Case::invalidListener)},
        {"listener beyond the room", [](auto& c) { c.listenerNodes[0].position.yMeters = 200; },
         named(Case::invalidCoordinate)},
        {"listener count before listener faults",
         [](auto& c) {
             // Two listeners are too many for personal mode, and both have a forbidden weight.
             // Reporting the count shows that it is judged before any listener is examined.
             c.listenerNodes[0].optimizationWeight = 0;
             c.listenerNodes.push_back(c.listenerNodes[0]);
         },
         named(Case::invalidListenerCount)},
        {"a listener with a speaker's id",
         [](auto& c) { c.listenerNodes[0].id = c.speakerNodes[0].id; }, kPassed},
        {"two listeners with one id",
         [](auto& c) {
             // Sofa mode allows two listeners. In personal mode the count would be refused first,
             // and the duplicate id would never be reached.
             c.optimizationMode = Mode::sofa;
             c.listenerNodes.push_back(c.listenerNodes[0]);
         },
         named(Case::duplicateListenerNode)},
    };
    for (const auto& row : rows) {
        // Two speakers, one listener and personal mode satisfy every rule, and the row edits rely
        // on speakers 0 and 1 and listener 0 being there.
        auto configuration = space(speakers(2), 1, Mode::personal);
        row.change(configuration);
        EXPECT_EQ(thrownCase([&] { configuration.validate(); }), row.expected) << row.what;
    }
}

TEST(AdaptiveAcousticSpaceConfiguration, CodesItsFiveFields) {
    const auto configuration = space(speakers(3, 1), 3, ListenerOptimizationMode::room);
    const auto json = json::encode(configuration);
    // The exact size catches a key added by accident, which the lookups below would not notice.
    // Adding a field on purpose means changing this number as well.
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json.at("optimizationMode"), "room");
    EXPECT_EQ(json.at("speakerNodes").size(), 4u);
    EXPECT_EQ(json.at("listenerNodes").size(), 3u);
    EXPECT_EQ(json::decode<AdaptiveAcousticSpaceConfiguration>(json), configuration);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
