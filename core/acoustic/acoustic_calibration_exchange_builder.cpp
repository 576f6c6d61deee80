/*
 * Pairs two validated observations of one attempt into a single exchange, taking the identifiers
 * from the initiator's side and keeping both sides' intervals, clocks and latencies.
 */
#include "core/acoustic/acoustic_calibration_exchange_builder.hpp"

#include <algorithm>

#include "core/acoustic/acoustic_calibration_error.hpp"

namespace quorvel::AcousticCalibrationExchangeBuilder {

BidirectionalAcousticExchange makeExchange(const AcousticCalibrationObservation& initiator,
                                           const AcousticCalibrationObservation& responder) {
    initiator.validate();
    responder.validate();
    // receiverID is not compared: validation has already tied it to the device that holds each
    // observation's role, so the two differ.
    if (initiator.role != AcousticCalibrationRole::initiator ||
        responder.role != AcousticCalibrationRole::responder ||
        initiator.sessionID != responder.sessionID ||
        initiator.challengeID != responder.challengeID ||
        initiator.initiatorID != responder.initiatorID ||
        initiator.responderID != responder.responderID) {
        throw AcousticCalibrationError(AcousticCalibrationErrorCase::mismatchedObservation);
    }
    // The values are positional, initiator before responder in each pair. The two quality figures
    // keep the worse side: 14 dB and 9 dB give 9 dB.
    BidirectionalAcousticExchange exchange{
        initiator.sessionID,
        initiator.challengeID,
        initiator.initiatorID,
        initiator.responderID,
        initiator.intervalSamples,
        responder.intervalSamples,
        initiator.sampleClock,
        responder.sampleClock,
        initiator.endpointLatency,
        responder.endpointLatency,
        std::min(initiator.signalToNoiseRatioDB, responder.signalToNoiseRatioDB),
        std::min(initiator.multipathQuality, responder.multipathQuality),
    };
    exchange.validate();
    return exchange;
}

}  // namespace quorvel::AcousticCalibrationExchangeBuilder
