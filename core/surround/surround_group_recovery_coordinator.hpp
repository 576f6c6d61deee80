#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <variant>

#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_recovery_policies.hpp"

namespace quorvel {

enum class SurroundSpeakerRecoveryPhase { active, missing, rejoining };

QUORVEL_ENUM_NAMES(SurroundSpeakerRecoveryPhase, "active", "missing", "rejoining");

enum class SurroundGroupRecoveryPhase { playing, degraded, reconnecting, paused, stopped };

QUORVEL_ENUM_NAMES(SurroundGroupRecoveryPhase, "playing", "degraded", "reconnecting", "paused",
                   "stopped");

struct SurroundRecoverySpeaker {
    DeviceID deviceID;
    std::optional<SurroundChannelRole> channelRole;  // absent for a speaker without a role
    SurroundSpeakerRecoveryPhase phase = SurroundSpeakerRecoveryPhase::active;
    // When it last rejoined; cleared whenever it goes missing again.
    std::optional<std::uint64_t> rejoinPresentationTimeNanoseconds;

    bool operator==(const SurroundRecoverySpeaker&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundRecoverySpeaker);

// What the caller should do after a change; each role is that of the speaker
// concerned.
struct SurroundGroupRecoveryAction {
    struct ContinueDegraded {
        std::optional<SurroundChannelRole> missingRole;
        bool operator==(const ContinueDegraded&) const = default;
    };
    struct PauseGroup {
        std::optional<SurroundChannelRole> missingRole;
        bool operator==(const PauseGroup&) const = default;
    };
    struct BeginSynchronizedRejoin {
        std::optional<SurroundChannelRole> role;
        bool operator==(const BeginSynchronizedRejoin&) const = default;
    };
    struct Rejoined {
        std::optional<SurroundChannelRole> role;
        std::uint64_t presentationTimeNanoseconds = 0;
        bool operator==(const Rejoined&) const = default;
    };
    struct StopGroup {
        bool operator==(const StopGroup&) const = default;
    };

    std::variant<ContinueDegraded, PauseGroup, BeginSynchronizedRejoin, Rejoined, StopGroup> value;

    bool operator==(const SurroundGroupRecoveryAction&) const = default;
};

enum class SurroundGroupRecoveryErrorCase {
    invalidSession,
    invalidSpeakerCount,
    duplicateSpeaker,
    duplicateChannelRole,
    unknownSpeaker,
    invalidTransition,
    unsafeRejoinBoundary,
};

QUORVEL_ENUM_NAMES(SurroundGroupRecoveryErrorCase, "invalidSession", "invalidSpeakerCount",
                   "duplicateSpeaker", "duplicateChannelRole", "unknownSpeaker",
                   "invalidTransition", "unsafeRejoinBoundary");

using SurroundGroupRecoveryError = CaseError<SurroundGroupRecoveryErrorCase>;

// Follows every speaker of one playing group through loss and synchronized
// rejoin: a returning speaker does not just resume, it is re-timed and starts
// at one future presentation time, in step with the speakers that kept
// playing. A value owned by its caller; no I/O, no timers. The set of speakers
// is fixed at creation; an operation that throws changes nothing, and none
// looks at the group phase first (a stopped group can still rejoin).
class SurroundGroupRecoveryCoordinator {
public:
    // Throws SurroundGroupRecoveryError: invalidSession, invalidSpeakerCount,
    // duplicateSpeaker, duplicateChannelRole. Speakers are kept as given.
    SurroundGroupRecoveryCoordinator(const Uuid& sessionID,
                                     std::span<const SurroundRecoverySpeaker> speakers,
                                     MissingSurroundChannelPolicy missingChannelPolicy,
                                     SurroundTopologyChangePolicy topologyChangePolicy);

    const Uuid& sessionID() const { return sessionID_; }
    MissingSurroundChannelPolicy missingChannelPolicy() const { return missingChannelPolicy_; }
    SurroundTopologyChangePolicy topologyChangePolicy() const { return topologyChangePolicy_; }
    SurroundGroupRecoveryPhase phase() const { return phase_; }
    const std::map<DeviceID, SurroundRecoverySpeaker>& speakers() const { return speakers_; }

    std::set<DeviceID> missingSpeakerIDs() const;
    // A rejoining speaker is in neither set.
    std::set<DeviceID> activeSpeakerIDs() const;

    // From active or rejoining. Stops the group when no speaker is left
    // active, whatever the policy.
    SurroundGroupRecoveryAction markSpeakerMissing(const DeviceID& deviceID);
    // From missing.
    SurroundGroupRecoveryAction beginSynchronizedRejoin(const DeviceID& deviceID);
    // From rejoining; the presentation time must lie after `nowNanoseconds`.
    SurroundGroupRecoveryAction completeSynchronizedRejoin(
        const DeviceID& deviceID, std::uint64_t presentationTimeNanoseconds,
        std::uint64_t nowNanoseconds);
    // From rejoining, back to missing; the missing-channel policy is not consulted.
    void cancelRejoin(const DeviceID& deviceID);

    bool operator==(const SurroundGroupRecoveryCoordinator&) const = default;

private:
    SurroundRecoverySpeaker& speakerIn(const DeviceID& deviceID,
                                       SurroundSpeakerRecoveryPhase required);
    bool anySpeakerActive() const;

    Uuid sessionID_;
    MissingSurroundChannelPolicy missingChannelPolicy_;
    SurroundTopologyChangePolicy topologyChangePolicy_;
    SurroundGroupRecoveryPhase phase_ = SurroundGroupRecoveryPhase::playing;
    std::map<DeviceID, SurroundRecoverySpeaker> speakers_;
};

}  // namespace quorvel
