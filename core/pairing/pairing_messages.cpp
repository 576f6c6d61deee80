/*
 * Lists the fields that the JSON form of each pairing and resumption payload carries.
 */
#include "core/pairing/pairing_messages.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

// The field list of PairingHello below also shapes the canonical JSON behind the hello's
// commitment and the transcript, so both ends must use the same list or their hashes differ.
QUORVEL_JSON_FIELDS(PairingCommitment, protocolVersion, role, digest)
QUORVEL_JSON_FIELDS(PairingHello, protocolVersion, role, deviceID, deviceName, nonce,
                    ephemeralPublicKey)
QUORVEL_JSON_FIELDS(PairingPINProof, protocolVersion, role, authenticationTag)
QUORVEL_JSON_FIELDS(PairingPINResponse, protocolVersion, role, accepted, authenticationTag)
QUORVEL_JSON_FIELDS(PairingConfirmation, role, authenticationTag)
QUORVEL_JSON_FIELDS(IdentityClaim, role, signingPublicKey, signature, channelBindingTag)
QUORVEL_JSON_FIELDS(TrustedResumptionProof, protocolVersion, role, signingPublicKey, signature)
QUORVEL_JSON_FIELDS(TrustedResumptionRequest, protocolVersion, proof)
QUORVEL_JSON_FIELDS(TrustedResumptionResponse, protocolVersion, accepted, proof)

}  // namespace quorvel
