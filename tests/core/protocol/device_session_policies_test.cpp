/*
 * Runs the device session policies through tables of inputs and expected decisions: device limits,
 * roles per platform, mode changes, role upgrades, audio recovery and start, and admission. Roles
 * are a bit set in which 1 is display, 2 audio, 4 calibration sensor and 8 input controller, so 3
 * means display and audio. Policies that depend on a live session get a
 * DeviceSessionConnectionState first driven through beginConfiguring and markReady. Table rows
 * carry a label or their inputs into the failure message, so a broken row can be found without a
 * debugger.
 */
#include "core/protocol/device_session_policies.hpp"

#include <gtest/gtest.h>

#include "core/protocol/device_session_limits.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Plan = DeviceSessionModeTransitionPlan;
using Rejection = DeviceSessionAdmissionRejection;
using Disposition = DeviceSessionRoleUpgradeResponseDisposition;

// Builds a set from raw bits without validating it, which lets the tables hold invalid sets such
// as 5 (display plus sensor) or 19 (16 + 3, with an unknown bit).
DeviceSessionRoles roles(std::uint8_t raw) {
    return DeviceSessionRoles(raw);
}

// The ID and receiver are fixed, so two requests made here differ only in their roles. Tests that
// need another mismatch overwrite one field afterwards.
DeviceSessionRequest request(std::uint8_t raw) {
    return {testing::uuid("11111111-2222-3333-4444-555555555555"), testing::receiverA(),
            roles(raw)};
}

TEST(DeviceSessionProductPolicy, Limits) {
    EXPECT_EQ(DeviceSessionProductPolicy::primaryRemoteDeviceLimit(false), 2);
    EXPECT_EQ(DeviceSessionProductPolicy::primaryRemoteDeviceLimit(true), 4);
    // Support is not a range check: 3 lies between the two accepted limits and is still refused.
    for (std::int64_t limit : {-1, 0, 1, 3, 5}) {
        EXPECT_FALSE(DeviceSessionProductPolicy::isSupportedPrimaryRemoteDeviceLimit(limit));
    }
    EXPECT_TRUE(DeviceSessionProductPolicy::isSupportedPrimaryRemoteDeviceLimit(2));
    EXPECT_TRUE(DeviceSessionProductPolicy::isSupportedPrimaryRemoteDeviceLimit(4));
}

TEST(DeviceSessionRoleSupport, ByPlatform) {
    EXPECT_EQ(DeviceSessionRoleSupport::supportedRoles(DevicePlatform::macOS), roles(1));
    EXPECT_EQ(DeviceSessionRoleSupport::supportedRoles(DevicePlatform::iPadOS), roles(3));
    EXPECT_EQ(DeviceSessionRoleSupport::supportedRoles(DevicePlatform::iOS), roles(7));
    EXPECT_EQ(DeviceSessionRoleSupport::supportedRoles(std::nullopt), roles(0));

    // An absent platform supports no roles, so negotiating against it shares nothing with the
    // request and throws instead of leaving a session with unsupported roles.
    DeviceSessionConnectionState state(request(3));
    EXPECT_THROW(state.negotiate(DeviceSessionRoleSupport::supportedRoles(std::nullopt)),
                 DeviceSessionError);
}

TEST(DeviceSessionModeTransitionPolicy, Plans) {
    struct Row {
        std::uint8_t current;
        DeviceSessionPreset requested;
        Plan expected;
    };
    using P = DeviceSessionPreset;
    // Adding audio to a running display (1 to 3) is the one change made in place. Dropping a role,
    // swapping roles, or adding display to audio (2 to 3) needs a reconnect. Equal sets are
    // unchanged, and a current or requested set outside display and audio makes the plan
    // unavailable.
    const Row rows[] = {
        {1, P::displayAndAudio, Plan::addSpeakerInPlace},
        {3, P::displayOnly, Plan::reconnectWithTrustedIdentity},
        {1, P::audioOnly, Plan::reconnectWithTrustedIdentity},
        {2, P::displayAndAudio, Plan::reconnectWithTrustedIdentity},
        {3, P::displayAndAudio, Plan::unchanged},
        {2, P::audioOnly, Plan::unchanged},
        {4, P::displayOnly, Plan::unavailable},
        {0, P::displayOnly, Plan::unavailable},
        {1, P::calibrationSensor, Plan::unavailable},
        {3, P::inputController, Plan::unavailable},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DeviceSessionModeTransitionPolicy::plan(roles(row.current), row.requested),
                  row.expected)
            << int(row.current) << " -> " << caseName(row.requested);
    }
}

TEST(DeviceSessionRoleUpgradePolicy, OnlyDisplayToDisplayAndAudio) {
    using F = DeviceSessionRoleUpgradeFailure;
    // Differs from the accepted request only in the receiver; the next one differs only in its
    // zero ID.
    auto other = request(3);
    other.receiverID = testing::receiverB();
    auto zero = request(3);
    zero.id = Uuid();
    struct Row {
        const char* what;
        DeviceSessionRequest current, requested;
        std::uint8_t supported;
        std::optional<F> expected;
    };
    // Only a valid 1 to 3 request for the same receiver passes. A missing speaker on the other
    // side is unsupportedRoles, while the remaining refusals are invalidTransition. Supported set
    // 19 contains both needed bits, yet its unknown bit 16 is enough to refuse it.
    const Row rows[] = {
        {"accepted", request(1), request(3), 3, std::nullopt},
        {"speaker unsupported", request(1), request(3), 1, F::unsupportedRoles},
        {"invalid requested", request(1), zero, 3, F::invalidTransition},
        {"invalid current", request(0), request(3), 3, F::invalidTransition},
        {"supported above 15", request(1), request(3), 19, F::invalidTransition},
        {"other receiver", request(1), other, 3, F::invalidTransition},
        {"audio to both", request(2), request(3), 3, F::invalidTransition},
        {"display to audio", request(1), request(2), 3, F::invalidTransition},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DeviceSessionRoleUpgradePolicy::failure(row.current, row.requested,
                                                          roles(row.supported)),
                  row.expected)
            << row.what;
    }
}

TEST(DeviceSessionRoleUpgradeResponsePolicy, Dispositions) {
    const auto id = request(3).id;
    // The result is current only if the request passed last equals the one it answers. No request
    // at all, or one with the same ID but roles 1 instead of 3, makes the answer stale.
    DeviceSessionRoleUpgradeResult accepted{request(3), true, std::nullopt};
    EXPECT_EQ(DeviceSessionRoleUpgradeResponsePolicy::disposition(accepted, id, request(3)),
              Disposition::current);
    EXPECT_EQ(DeviceSessionRoleUpgradeResponsePolicy::disposition(accepted, id, std::nullopt),
              Disposition::stale);
    EXPECT_EQ(DeviceSessionRoleUpgradeResponsePolicy::disposition(accepted, id, request(1)),
              Disposition::stale);
    // Refused without giving a failure contradicts itself, so it is invalid even though the ID and
    // request match.
    DeviceSessionRoleUpgradeResult contradictory{request(3), false, std::nullopt};
    EXPECT_EQ(DeviceSessionRoleUpgradeResponsePolicy::disposition(contradictory, id, request(3)),
              Disposition::invalid);
}

TEST(DeviceSessionRolePreparationRecoveryPolicy, OnlyLostSpeakerBesideWorkingDisplay) {
    DeviceSessionConnectionState state(request(3));
    state.beginConfiguring();
    state.markReady(roles(3));
    // States are plain values, so each branch copies the same ready session and changes only its
    // copy.
    auto audioLost = state;
    audioLost.markUnavailable(roles(2), DeviceSessionConnectionFailure::audioTransportUnavailable);
    EXPECT_TRUE(DeviceSessionRolePreparationRecoveryPolicy::needsAudioRecovery(audioLost));
    // Loses the same role as above but records a video failure. Recovery therefore depends on the
    // recorded reason as well as on which roles are left.
    auto videoFailure = state;
    videoFailure.markUnavailable(roles(2),
                                 DeviceSessionConnectionFailure::videoTransportUnavailable);
    EXPECT_FALSE(DeviceSessionRolePreparationRecoveryPolicy::needsAudioRecovery(videoFailure));
    EXPECT_FALSE(DeviceSessionRolePreparationRecoveryPolicy::needsAudioRecovery(state));
}

TEST(AudioOnlyProgramAudioStartPolicy, StartsOnlyAReadyAudioSessionWithBothEndpoints) {
    using A = AudioOnlyProgramAudioStartAction;
    DeviceSessionConnectionState audio(request(2));
    audio.beginConfiguring();
    audio.markReady(roles(2));
    // Starting needs the first two flags true and the last one false. The three calls below flip
    // one flag each, and each flip alone gives none.
    EXPECT_EQ(AudioOnlyProgramAudioStartPolicy::action(audio, true, true, false), A::start);
    EXPECT_EQ(AudioOnlyProgramAudioStartPolicy::action(audio, true, true, true), A::none);
    EXPECT_EQ(AudioOnlyProgramAudioStartPolicy::action(audio, false, true, false), A::none);
    EXPECT_EQ(AudioOnlyProgramAudioStartPolicy::action(audio, true, false, false), A::none);
    // Ready, with the same flags that started the audio session above, but the extra display role
    // means this policy must not act.
    DeviceSessionConnectionState both(request(3));
    both.beginConfiguring();
    both.markReady(roles(3));
    EXPECT_EQ(AudioOnlyProgramAudioStartPolicy::action(both, true, true, false), A::none);
}

TEST(DeviceSessionAdmissionPolicy, Decisions) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> existing;
        std::uint8_t requested;
        std::int64_t limit;
        std::optional<Rejection> expected;
    };
    // Limit 3 is reported as invalidRequestedRoles although roles 3 are valid. Sessions 3 and 4
    // count as one primary, so another display fits at limit 2, while 1 and 2 already fill it.
    // Roles 8 are refused even with no other session. The last row has a bad existing session and
    // an empty request, and the request is reported, which fixes the order of the checks.
    const Row rows[] = {
        {"limit 3 rejects even a valid request", {}, 3, 3, Rejection::invalidRequestedRoles},
        {"first session", {}, 3, 2, std::nullopt},
        {"first input controller", {}, 8, 2, Rejection::inputControllerLimitReached},
        {"sensor does not count", {3, 4}, 3, 2, std::nullopt},
        {"two primaries at limit 2", {1, 2}, 3, 2, Rejection::primaryRemoteDeviceLimitReached},
        {"two primaries at limit 4", {1, 2}, 3, 4, std::nullopt},
        {"sensor beside a display", {3}, 4, 2, std::nullopt},
        {"second sensor", {4}, 4, 4, Rejection::calibrationSensorLimitReached},
        {"input controller with others", {3}, 8, 4, Rejection::inputControllerLimitReached},
        {"roles 9", {}, 9, 2, Rejection::invalidRequestedRoles},
        {"existing 5", {5}, 1, 2, Rejection::invalidExistingSession},
        {"empty request before existing", {5}, 0, 2, Rejection::invalidRequestedRoles},
    };
    for (const auto& row : rows) {
        std::vector<DeviceSessionRoles> existing;
        for (auto raw : row.existing) existing.push_back(roles(raw));
        auto decision =
            DeviceSessionAdmissionPolicy::decide(existing, roles(row.requested), row.limit);
        EXPECT_EQ(decision.rejection(), row.expected) << row.what;
        // The two accessors must agree: admitted exactly when there is no rejection.
        EXPECT_EQ(decision.isAdmitted(), !row.expected.has_value()) << row.what;
    }
    EXPECT_EQ(DeviceSessionAdmissionDecision::admit(), DeviceSessionAdmissionDecision::admit());
    // Two refusals with different reasons are unequal, so callers can compare whole decisions.
    EXPECT_NE(DeviceSessionAdmissionDecision::reject(Rejection::invalidRequestedRoles),
              DeviceSessionAdmissionDecision::reject(Rejection::invalidExistingSession));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
