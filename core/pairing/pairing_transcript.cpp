/*
 * Encodes the host and receiver hellos as one canonical JSON text and returns its bytes for
 * hashing.
 */
#include "core/pairing/pairing_transcript.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

Bytes PairingTranscript::canonicalJSON(const PairingHello& host, const PairingHello& receiver) {
    return toBytes(json::canonicalDump(json::encode(PairingTranscript{host, receiver})));
}

QUORVEL_JSON_FIELDS(PairingTranscript, host, receiver)

}  // namespace quorvel
