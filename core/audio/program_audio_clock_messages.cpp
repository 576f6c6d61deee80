/*
 * Maps the clock probe, reply and calibration to JSON and checks their fields, throwing at the
 * first broken rule. Probe and reply share one identity check before their sequence and timestamps
 * are tested; a calibration makes the same identity checks and leaves its mapping to the mapping's
 * own check. Each message is judged alone, so nothing here compares a reply with the probe it
 * answers.
 */
#include "core/audio/program_audio_clock_messages.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioClockProbe, sessionID, receiverID, audioSessionToken,
                    clockGeneration, sequence, hostSentNanoseconds)

QUORVEL_JSON_FIELDS(ProgramAudioClockReply, sessionID, receiverID, audioSessionToken,
                    clockGeneration, sequence, hostSentNanoseconds, receiverReceivedNanoseconds,
                    receiverSentNanoseconds)

QUORVEL_JSON_FIELDS(ProgramAudioClockCalibration, sessionID, receiverID, audioSessionToken,
                    clockGeneration, calibrationID, mapping)

namespace {

void requireBinding(const Uuid& sessionID, const DeviceID& receiverID, const Bytes& token,
                    const Uuid& clockGeneration) {
    using namespace program_audio_checks;
    requireIdentifier(sessionID);
    requireIdentifier(receiverID);
    requireToken(token);
    requireIdentifier(clockGeneration);
}

// Refuses both ends of the range: 0 is what an unset field holds, and UINT64_MAX has no successor.
bool isProbeSequence(std::uint64_t sequence) {
    return sequence != 0 && sequence != UINT64_MAX;
}

}  // namespace

void ProgramAudioClockProbe::validate() const {
    using namespace program_audio_checks;
    requireBinding(sessionID, receiverID, audioSessionToken, clockGeneration);
    require(isProbeSequence(sequence));
    // The cast turns values from 2^63 up negative, so one test refuses them along with 0.
    require(static_cast<std::int64_t>(hostSentNanoseconds) > 0);
}

void ProgramAudioClockReply::validate() const {
    using namespace program_audio_checks;
    requireBinding(sessionID, receiverID, audioSessionToken, clockGeneration);
    require(isProbeSequence(sequence));
    require(hostSentNanoseconds != 0);
    require(receiverReceivedNanoseconds != 0);
    // Tested before the unsigned subtraction below, which would wrap around if the send time were
    // the smaller one.
    require(receiverSentNanoseconds >= receiverReceivedNanoseconds);
    require(receiverSentNanoseconds - receiverReceivedNanoseconds <= maximumProcessingNanoseconds);
}

void ProgramAudioClockCalibration::validate() const {
    using namespace program_audio_checks;
    requireIdentifier(sessionID);
    requireIdentifier(receiverID);
    requireToken(audioSessionToken);
    requireIdentifier(clockGeneration);
    requireIdentifier(calibrationID);
    try {
        mapping.validate();
    } catch (const std::exception&) {
        refuse();
    }
}

}  // namespace quorvel
