#include "core/pairing/pairing_transcript.hpp"

namespace quorvel {

Bytes PairingTranscript::canonicalJSON(const PairingHello& host, const PairingHello& receiver) {
    return toBytes(json::canonicalDump(json::encode(PairingTranscript{host, receiver})));
}

void to_json(Json& j, const PairingTranscript& value) {
    json::put(j, "host", value.host);
    json::put(j, "receiver", value.receiver);
}

void from_json(const Json& j, PairingTranscript& value) {
    json::get(j, "host", value.host);
    json::get(j, "receiver", value.receiver);
}

}  // namespace quorvel
