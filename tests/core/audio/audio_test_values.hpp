/*
 * Supplies fixed identifiers, a token and one fully populated audio configuration, together with
 * the JSON text that describes the same values. The object and the text are written by hand side
 * by side, so a change to one must be repeated in the other.
 */
#pragma once

#include <string>

#include "core/audio/program_audio_configuration.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/uuid.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel::test {

inline Uuid id(int n) {
    return numberedID(2, n);
}

// Wraps the same UUID that id(n) gives, so device(2) and id(2) share their digits. The
// configuration below uses 1, 2 and 3 for session, receiver and revision, which makes a mix-up
// visible.
inline DeviceID device(int n) {
    return DeviceID{id(n)};
}

inline Bytes token() {
    return countingToken();
}

// A centre-channel receiver with a room correction: every optional present.
inline ProgramAudioConfiguration centerConfiguration() {
    return {id(1),
            device(2),
            token(),
            7,
            {0.5, 0.5},
            0.8,
            35,
            SurroundChannelRole::center,
            SurroundSourceMode::stereoUpmix,
            SurroundUpmixStrategy::conservative,
            ProgramAudioRoomCorrection{id(3), {-1, -0.5, 1.5, 2, 0.5}, 1500},
            120};
}

// The adjacent literals join into one line without whitespace between the pieces.
inline const std::string kCenterConfigurationJson =
    R"({"sessionID":"20000000-0000-0000-0000-000000000001",)"
    R"("receiverID":{"rawValue":"20000000-0000-0000-0000-000000000002"},)"
    R"("audioSessionToken":"AAECAwQFBgcICQoLDA0ODw==","streamID":7,)"
    R"("channelMix":{"leftGain":0.5,"rightGain":0.5},"volume":0.8,"jitterBufferMilliseconds":35,)"
    R"("channelRole":"center","sourceMode":"stereoUpmix","upmixStrategy":"conservative",)"
    R"("roomCorrection":{"revision":"20000000-0000-0000-0000-000000000003",)"
    R"("equalizer":{"bass80HzDB":-1.0,"warmth250HzDB":-0.5,"mid1kHzDB":1.5,)"
    R"("presence4kHzDB":2.0,"air12kHzDB":0.5},"transitionMilliseconds":1500},)"
    R"("videoPresentationDelayMilliseconds":120})";

}  // namespace quorvel::test
