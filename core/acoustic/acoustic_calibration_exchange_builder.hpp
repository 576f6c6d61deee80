#pragma once

#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "core/acoustic/bidirectional_acoustic_exchange.hpp"

namespace quorvel {

// Joins the initiator's and the responder's observations of one attempt into
// the two-way exchange the ranging estimator reads. Stateless; any thread.
namespace AcousticCalibrationExchangeBuilder {
// Throws each observation's own error, then AcousticCalibrationError::
// mismatchedObservation, then the exchange's SpatialPositioningError.
BidirectionalAcousticExchange makeExchange(const AcousticCalibrationObservation& initiator,
                                           const AcousticCalibrationObservation& responder);
}  // namespace AcousticCalibrationExchangeBuilder

}  // namespace quorvel
