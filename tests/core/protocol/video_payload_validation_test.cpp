/*
 * Pins the bounds and the checking order of the validate overloads for stream configurations,
 * cursor overlays and receiver statistics. The tests are tables: a row edits a freshly built valid
 * value, and the loop expects either no exception or the row's error case. A row that breaks one
 * field pins a bound, while a row that breaks two with different error cases pins which check
 * comes first. The label is streamed after the assertion so that a failure names its row.
 */
#include "core/protocol/video_payload_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "tests/core/protocol/control_message_samples.hpp"
#include "tests/core/protocol/validation_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = ProtocolValidationErrorCase;
// NaN compares false with any bound, so a check written as "below minimum or above maximum" lets
// it through. The NaN rows hold only if a check refuses whatever is not inside its range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Has to pass both on its own and against testing::validCapabilities(), because both stream tests
// start from it and blame a failure on the row's edit.
StreamConfiguration validStream() {
    return StreamConfiguration{testing::uuid("5C5C5C5C-0000-4000-8000-000000000001"),
                               testing::receiverA(),
                               DisplayMode{2732, 2048, 2.0, 120},
                               VideoCodec::hevc,
                               40000000,
                               50000,
                               testing::token16(),
                               VideoColorMode::sdr};
}

// An empty expected means that validation must pass. The edits are generic lambdas; storing them
// in std::function fixes their parameter to T&.
template <class T>
struct Row {
    const char* what;
    std::function<void(T&)> edit;
    std::optional<Case> expected;
};

TEST(StreamConfigurationValidation, OwnFieldsInOrder) {
    using R = Row<StreamConfiguration>;
    // The lower bitrate bound is inclusive: 500000 passes and 499999 does not. Size and scale
    // faults share invalidDisplayMode, while the refresh rate, although part of the same
    // DisplayMode, has an error case of its own.
    const R rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"mode too small", [](auto& s) { s.displayMode.pixelWidth = 100; },
         Case::invalidDisplayMode},
        {"refresh 241", [](auto& s) { s.displayMode.refreshRate = 241; }, Case::invalidRefreshRate},
        {"bitrate 499999", [](auto& s) { s.targetBitrate = 499999; }, Case::invalidBitrate},
        {"bitrate 500000", [](auto& s) { s.targetBitrate = 500000; }, std::nullopt},
        {"bitrate above 100 Mbit/s", [](auto& s) { s.targetBitrate = 100000001; },
         Case::invalidBitrate},
        {"port 0", [](auto& s) { s.videoPort = 0; }, Case::invalidVideoPort},
        {"hdr10 with h264 before the token",
         [](auto& s) {
             // Two faults at once: a pair of codec and colour mode that is refused, and an empty
             // token. The expected case shows that the pair is judged before the token length.
             s.codec = VideoCodec::h264;
             s.colorMode = VideoColorMode::hdr10;
             s.videoSessionToken.clear();
         },
         Case::unsupportedReceiverConfiguration},
        {"15-byte token", [](auto& s) { s.videoSessionToken.pop_back(); },
         Case::invalidVideoSessionToken},
        {"17-byte token", [](auto& s) { s.videoSessionToken.push_back(1); },
         Case::invalidVideoSessionToken},
        {"bad mode wins over bad bitrate",
         [](auto& s) {
             // The bitrate of 0 would fail by itself with invalidBitrate, so this row pins that
             // the mode is judged first.
             s.displayMode.logicalScale = kNaN;
             s.targetBitrate = 0;
         },
         Case::invalidDisplayMode},
    };
    for (const auto& row : rows) {
        // Built anew for each row, since an edit changes the value in place and would otherwise
        // leak into the rows after it.
        auto s = validStream();
        row.edit(s);
        if (row.expected) {
            EXPECT_VALIDATION_ERROR(validate(s), *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(validate(s)) << row.what;
        }
    }
}

TEST(StreamConfigurationValidation, AgainstReceiverCapabilities) {
    // Row does not fit here because an edit may touch either side: the stream or the capabilities
    // it is checked against.
    struct R {
        const char* what;
        std::function<void(StreamConfiguration&, ReceiverCapabilities&)> edit;
        std::optional<Case> expected;
    };
    // Sizes 2800 and 2100 exceed the panel but stay within the stream's own limits; otherwise
    // invalidDisplayMode would come out first. With the stream limit at 2560, the 2732 pixel wide
    // baseline is refused even though the panel can show it.
    const R rows[] = {
        {"valid", [](auto&, auto&) {}, std::nullopt},
        {"own checks first", [](auto& s, auto&) { s.videoPort = 0; }, Case::invalidVideoPort},
        {"wider than the panel", [](auto& s, auto&) { s.displayMode.pixelWidth = 2800; },
         Case::unsupportedReceiverConfiguration},
        {"taller than the panel", [](auto& s, auto&) { s.displayMode.pixelHeight = 2100; },
         Case::unsupportedReceiverConfiguration},
        {"longer than the stream limit",
         [](auto&, auto& c) { c.maximumStreamPixelDimension = 2560; },
         Case::unsupportedReceiverConfiguration},
        {"8192x4096 panel without a stream limit",
         [](auto& s, auto& c) {
             // With the optional limit reset, the panel size is the bound that remains, and a mode
             // exactly as large as the panel passes. The panel has to grow along with the mode, or
             // the mode would be too wide for it.
             c.nativeWidth = 8192;
             c.nativeHeight = 4096;
             c.maximumStreamPixelDimension.reset();
             s.displayMode = DisplayMode{8192, 4096, 2.0, 60};
         },
         std::nullopt},
        {"refresh above the panel", [](auto&, auto& c) { c.maximumRefreshRate = 60; },
         Case::unsupportedReceiverConfiguration},
        {"hevc without the decoder", [](auto&, auto& c) { c.supportsHEVC = false; },
         Case::unsupportedReceiverConfiguration},
        {"h264 without hevc",
         [](auto& s, auto& c) {
             // The counterpart of the row before: the missing HEVC support matters only to a
             // stream that uses hevc.
             c.supportsHEVC = false;
             s.codec = VideoCodec::h264;
         },
         std::nullopt},
        {"hdr10 without HDR",
         [](auto& s, auto& c) {
             // The codec stays hevc on purpose. With h264 the stream's own check would fail with
             // the same error case and hide whether the HDR capability was looked at.
             s.colorMode = VideoColorMode::hdr10;
             c.supportsHDR = false;
         },
         Case::unsupportedReceiverConfiguration},
    };
    for (const auto& row : rows) {
        auto s = validStream();
        auto c = testing::validCapabilities();
        row.edit(s, c);
        if (row.expected) {
            EXPECT_VALIDATION_ERROR(validate(s, c), *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(validate(s, c)) << row.what;
        }
    }
}

TEST(CursorOverlayConfigurationValidation, FieldsInOrder) {
    using R = Row<CursorOverlayConfiguration>;
    const R rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"disabled is not checked", [](auto& c) { c.isEnabled = false; }, std::nullopt},
        {"other receiver before the token",
         [](auto& c) {
             // The empty token would give invalidVideoSessionToken, so this expectation shows that
             // the receiver is compared first.
             c.receiverID = testing::receiverB();
             c.videoSessionToken.clear();
         },
         Case::invalidCursorOverlay},
        {"short token", [](auto& c) { c.videoSessionToken.resize(3); },
         Case::invalidVideoSessionToken},
        {"width below 1", [](auto& c) { c.sourceWidth = 0.5; }, Case::invalidCursorOverlay},
        {"height 8192", [](auto& c) { c.sourceHeight = 8192.0; }, std::nullopt},
        {"height above 8192", [](auto& c) { c.sourceHeight = 8192.5; }, Case::invalidCursorOverlay},
        {"width NaN", [](auto& c) { c.sourceWidth = kNaN; }, Case::invalidCursorOverlay},
        {"height infinite", [](auto& c) { c.sourceHeight = kInf; }, Case::invalidCursorOverlay},
    };
    for (const auto& row : rows) {
        // The baseline is enabled and belongs to receiverA, the receiver it is validated against
        // below; the size limits of 1 and 8192 lie well away from 1366 by 1024.
        CursorOverlayConfiguration c{testing::receiverA(), testing::token16(), 1366.0, 1024.0,
                                     true};
        row.edit(c);
        if (row.expected) {
            EXPECT_VALIDATION_ERROR(validate(c, testing::receiverA()), *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(validate(c, testing::receiverA())) << row.what;
        }
    }
}

TEST(ReceiverStatisticsValidation, Bounds) {
    using R = Row<ReceiverStatistics>;
    // In floating point -0.0 equals 0.0 and so meets the lower bound, while -0.001 does not. The
    // upper bounds are inclusive: 60000 ms and a depth of 10000 pass, 60000.5 and 10001 fail. The
    // packet counter has no upper bound, as its 64-bit maximum passes.
    const R rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"round trip -0.0", [](auto& s) { s.roundTripMilliseconds = -0.0; }, std::nullopt},
        {"round trip 60000", [](auto& s) { s.roundTripMilliseconds = 60000.0; }, std::nullopt},
        {"round trip 60000.5", [](auto& s) { s.roundTripMilliseconds = 60000.5; },
         Case::invalidStatistics},
        {"round trip negative", [](auto& s) { s.roundTripMilliseconds = -0.001; },
         Case::invalidStatistics},
        {"decode NaN", [](auto& s) { s.decodeMilliseconds = kNaN; }, Case::invalidStatistics},
        {"decode infinite", [](auto& s) { s.decodeMilliseconds = kInf; }, Case::invalidStatistics},
        {"queue 10000", [](auto& s) { s.renderQueueDepth = 10000; }, std::nullopt},
        {"queue 10001", [](auto& s) { s.renderQueueDepth = 10001; }, Case::invalidStatistics},
        {"queue negative reads as huge", [](auto& s) { s.renderQueueDepth = -1; },
         Case::invalidStatistics},
        {"counters unchecked",
         [](auto& s) { s.packetsLost = std::numeric_limits<std::uint64_t>::max(); }, std::nullopt},
    };
    for (const auto& row : rows) {
        ReceiverStatistics s{12.5, 3, 2, 600, 4.25, 1, {}};
        row.edit(s);
        if (row.expected) {
            EXPECT_VALIDATION_ERROR(validate(s), *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(validate(s)) << row.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
