/*
 * Exercises a barrier that holds back a calibration until the receivers confirm the surfaces they
 * were challenged with. Construction turns a session, a challenge and a map of surfaces into one
 * expected validation per receiver, or refuses the whole set. Accepting a response records its
 * receiver only on an exact match, and completing compares the surfaces at that moment with the
 * ones the barrier was built from. The tests share two receivers, A and B, whose modes differ only
 * in width.
 */
#include "core/layout/calibration_surface_validation_barrier.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/core/display/display_test_support.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = CalibrationSurfaceValidationBarrierErrorCase;
using Surfaces = std::map<DeviceID, CalibrationSurfaceState>;

const Uuid kSession = *Uuid::parse("5E5E5E5E-0000-4000-8000-000000000001");
const Uuid kChallenge = *Uuid::parse("C4C4C4C4-0000-4000-8000-000000000001");
const DeviceID kA = test::device(1);
const DeviceID kB = test::device(2);
const DeviceID kC = test::device(3);

// Gives an empty optional when the check throws no such error, so a row can expect success by
// naming nullopt.
std::optional<Case> failureOf(const std::function<void()>& check) {
    return test::failureOf<CalibrationSurfaceValidationBarrierError>(check);
}

CalibrationSurfaceState surface(std::int64_t width = 2048) {
    return {{width, 1536, 2.0, 60}, testing::validCapabilities()};
}

// B's width differs from A's, so a challenge built with the wrong receiver's mode would not
// compare equal.
Surfaces two() {
    return {{kA, surface()}, {kB, surface(1366)}};
}

TEST(CalibrationSurfaceValidationBarrier, BuildsOneChallengePerReceiver) {
    const CalibrationSurfaceValidationBarrier barrier(kSession, kChallenge, two());
    ASSERT_EQ(barrier.expectedValidations().size(), 2u);
    EXPECT_EQ(barrier.expectedValidations().at(kB),
              (CalibrationSurfaceValidation{kSession, kChallenge, kB, surface(1366).displayMode,
                                            testing::validCapabilities()}));
    EXPECT_TRUE(barrier.acceptedReceiverIDs().empty());
    EXPECT_FALSE(barrier.isComplete());

    // Both sets use the same valid surface throughout, so the count alone decides: four receivers
    // are accepted and five are refused below.
    Surfaces five;
    for (std::uint8_t n = 1; n <= 5; ++n) five[test::device(n)] = surface();
    Surfaces four = five;
    four.erase(test::device(5));
    EXPECT_NO_THROW(CalibrationSurfaceValidationBarrier(kSession, kChallenge, four));

    struct Row {
        const char* what;
        Uuid session, challenge;
        Surfaces surfaces;
    };
    // One bad entry condemns the whole set: in the 100-pixel row A's surface is valid and only B's
    // is not.
    const Row rows[] = {
        {"no receiver", kSession, kChallenge, {}},
        {"five receivers", kSession, kChallenge, five},
        {"zero session", Uuid(), kChallenge, two()},
        {"zero challenge", kSession, Uuid(), two()},
        {"a mode 100 pixels wide", kSession, kChallenge, {{kA, surface()}, {kB, surface(100)}}},
        {"a mode wider than the panel", kSession, kChallenge, {{kA, surface(2800)}}},
        {"a zero receiver", kSession, kChallenge, {{DeviceID{Uuid()}, surface()}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(failureOf([&] {
                      CalibrationSurfaceValidationBarrier(row.session, row.challenge, row.surfaces);
                  }),
                  Case::invalidSurfaceSet)
            << row.what;
    }
}

TEST(CalibrationSurfaceValidationBarrier, AcceptsOnlyTheExactConfirmation) {
    const CalibrationSurfaceValidationBarrier fresh(kSession, kChallenge, two());
    const auto challengeA = fresh.expectedValidations().at(kA);
    struct Row {
        const char* what;
        std::function<void(CalibrationSurfaceValidation&)> edit;
        bool accepted;
        DeviceID from;
        Case expected;
    };
    // The rows pin the order of the checks. The receiver comes first: A's response renamed to B
    // also carries A's mode, yet the error is unexpectedReceiver. The content comes next, so a
    // wrong refresh rate is a mismatch even with accepted false. Only an exact response that
    // refuses gives receiverRejected.
    const Row rows[] = {
        {"on A's connection naming B", [](auto& v) { v.receiverID = kB; }, true, kA,
         Case::unexpectedReceiver},
        {"naming A on B's connection", [](auto&) {}, true, kB, Case::unexpectedReceiver},
        {"a receiver the barrier does not expect", [](auto& v) { v.receiverID = kC; }, true, kC,
         Case::unexpectedReceiver},
        {"another challenge", [](auto& v) { v.challengeID = kSession; }, true, kA,
         Case::mismatchedResponse},
        {"another session", [](auto& v) { v.sessionID = kChallenge; }, true, kA,
         Case::mismatchedResponse},
        {"a mode one pixel wider", [](auto& v) { v.displayMode.pixelWidth += 1; }, true, kA,
         Case::mismatchedResponse},
        {"other capabilities", [](auto& v) { v.capabilities.supportsHDR = false; }, true, kA,
         Case::mismatchedResponse},
        {"a mismatch even when refused", [](auto& v) { v.displayMode.refreshRate = 30; }, false, kA,
         Case::mismatchedResponse},
        {"exact but refused", [](auto&) {}, false, kA, Case::receiverRejected},
    };
    for (const auto& row : rows) {
        CalibrationSurfaceValidationBarrier barrier = fresh;
        auto response = challengeA;
        row.edit(response);
        EXPECT_EQ(failureOf([&] { barrier.accept(response, row.accepted, row.from); }),
                  row.expected)
            << row.what;
        // A failed accept must leave the barrier equal to the untouched copy, with no receiver
        // recorded.
        EXPECT_EQ(barrier, fresh) << row.what;
    }
}

TEST(CalibrationSurfaceValidationBarrier, CompletesWhenEveryReceiverConfirmed) {
    CalibrationSurfaceValidationBarrier barrier(kSession, kChallenge, two());
    barrier.accept(barrier.expectedValidations().at(kA), true, kA);
    EXPECT_FALSE(barrier.isComplete());
    const auto once = barrier;
    // A repeated confirmation from A throws nothing and does not count twice: B is still awaited.
    barrier.accept(barrier.expectedValidations().at(kA), true, kA);
    EXPECT_EQ(barrier, once);
    EXPECT_FALSE(barrier.isComplete());
    barrier.accept(barrier.expectedValidations().at(kB), true, kB);
    EXPECT_TRUE(barrier.isComplete());
    EXPECT_EQ(barrier.acceptedReceiverIDs(), (std::set<DeviceID>{kA, kB}));

    struct Row {
        const char* what;
        std::function<void(Surfaces&)> edit;
        std::optional<Case> expected;
    };
    // Swapping B for C keeps the count at two, so comparing sizes would miss it; the receiver IDs
    // have to match too. Assigning the integer 2 to the scale stores the same double as 2.0, so
    // that row still completes.
    const Row rows[] = {
        {"unchanged", [](auto&) {}, std::nullopt},
        {"one receiver missing", [](auto& s) { s.erase(kB); }, Case::surfaceChanged},
        {"one receiver more", [](auto& s) { s[kC] = surface(); }, Case::surfaceChanged},
        {"one receiver swapped for another",
         [](auto& s) {
             s.erase(kB);
             s[kC] = surface(1366);
         },
         Case::surfaceChanged},
        {"a changed refresh rate", [](auto& s) { s[kA].displayMode.refreshRate = 120; },
         Case::surfaceChanged},
        {"changed capabilities", [](auto& s) { s[kB].capabilities.nativeWidth = 2388; },
         Case::surfaceChanged},
        {"a scale of the same number", [](auto& s) { s[kA].displayMode.logicalScale = 2; },
         std::nullopt},
    };
    // The same barrier serves all the rows, so neither a success nor a surfaceChanged failure uses
    // it up: the last row still completes.
    for (const auto& row : rows) {
        Surfaces current = two();
        row.edit(current);
        EXPECT_EQ(failureOf([&] { barrier.complete(current); }), row.expected) << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
