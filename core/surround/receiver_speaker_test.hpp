#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/receiver_speaker_test_authorization.hpp"

namespace quorvel {

// The payloads of the receiver speaker test: the host asks one receiver to
// play a short sequence of quiet tones on its built-in speakers (`speakerTest`)
// and the receiver reports each phase it reaches (`speakerTestReceipt`).
// Decoding checks shape only; ranges are judged by the validation afterwards.

struct ReceiverSpeakerTestLimits {
    static constexpr std::size_t maximumStepCount = 4;
    static constexpr std::uint64_t maximumCountdownMilliseconds = 5000;
    static constexpr std::uint64_t maximumStartOffsetMilliseconds = 5000;
    static constexpr std::uint64_t maximumStepDurationMilliseconds = 1000;
    static constexpr double minimumFrequencyHz = 180.0;
    static constexpr double maximumFrequencyHz = 2000.0;
};

enum class ReceiverSpeakerTestChannel { left, right, center };

QUORVEL_ENUM_NAMES(ReceiverSpeakerTestChannel, "left", "right", "center");

struct ReceiverSpeakerTestStep {
    ReceiverSpeakerTestChannel channel = ReceiverSpeakerTestChannel::left;
    double frequencyHz = 0;
    std::uint64_t startOffsetMilliseconds = 0;
    std::uint64_t durationMilliseconds = 0;
    double targetPeakDBFS = 0;

    // Saturates rather than wraps, so a hostile offset cannot make a later
    // step look as if it started after this one ended.
    std::uint64_t endOffsetMilliseconds() const {
        constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
        if (durationMilliseconds > largest - startOffsetMilliseconds) return largest;
        return startOffsetMilliseconds + durationMilliseconds;
    }

    bool operator==(const ReceiverSpeakerTestStep&) const = default;
};

struct ReceiverSpeakerTestCommand {
    Uuid testID;
    Uuid challengeID;
    DeviceID receiverID;
    // Carries the receiver's 16-byte audio session token despite its name,
    // which receivers already read under this key.
    Bytes videoSessionToken;
    ReceiverSpeakerTestAuthorization authorization =
        ReceiverSpeakerTestAuthorization::userInitiated;
    std::uint64_t countdownMilliseconds = 0;
    std::vector<ReceiverSpeakerTestStep> steps;
    bool programAudioMustRemainMuted = false;
    bool microphoneInputMustNeverBeMonitored = false;

    bool operator==(const ReceiverSpeakerTestCommand&) const = default;
};

// {"start": {"_0": command}} or {"cancel": {"testID", "challengeID", "receiverID"}}.
struct ReceiverSpeakerTestControl {
    struct Start {
        ReceiverSpeakerTestCommand command;
        bool operator==(const Start&) const = default;
    };
    struct Cancel {
        Uuid testID;
        Uuid challengeID;
        DeviceID receiverID;
        bool operator==(const Cancel&) const = default;
    };

    std::variant<Start, Cancel> value;

    bool operator==(const ReceiverSpeakerTestControl&) const = default;
};

enum class ReceiverSpeakerTestPhase { scheduled, started, completed, cancelled, rejected, failed };

QUORVEL_ENUM_NAMES(ReceiverSpeakerTestPhase, "scheduled", "started", "completed", "cancelled",
                   "rejected", "failed");

enum class ReceiverSpeakerTestFailure {
    authorizationDenied,
    unsupportedRoute,
    outputMuted,
    busy,
    interrupted,
    playbackFailed,
};

QUORVEL_ENUM_NAMES(ReceiverSpeakerTestFailure, "authorizationDenied", "unsupportedRoute",
                   "outputMuted", "busy", "interrupted", "playbackFailed");

struct ReceiverSpeakerTestReceipt {
    Uuid testID;
    Uuid challengeID;
    DeviceID receiverID;
    ReceiverSpeakerTestPhase phase = ReceiverSpeakerTestPhase::scheduled;
    std::vector<ReceiverSpeakerTestChannel> renderedChannels;
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    double sampleRateHz = 0;
    double outputVolume = 0;
    std::optional<ReceiverSpeakerTestFailure> failure;

    bool operator==(const ReceiverSpeakerTestReceipt&) const = default;
};

QUORVEL_JSON_DECLARE(ReceiverSpeakerTestStep);
QUORVEL_JSON_DECLARE(ReceiverSpeakerTestCommand);
QUORVEL_JSON_DECLARE(ReceiverSpeakerTestControl);
QUORVEL_JSON_DECLARE(ReceiverSpeakerTestReceipt);

}  // namespace quorvel
