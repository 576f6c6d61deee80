#pragma once

#include "core/pairing/pairing_messages.hpp"
#include "core/support/bytes.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The two hellos of one pairing in their host and receiver places. Its
// canonical JSON (sorted keys at every level, compact, "/" unescaped) is what
// both ends hash, so both must write it byte for byte alike: it is always
// re-encoded from the decoded hellos, never taken from received bytes.
struct PairingTranscript {
    PairingHello host;
    PairingHello receiver;

    static Bytes canonicalJSON(const PairingHello& host, const PairingHello& receiver);

    bool operator==(const PairingTranscript&) const = default;
};

QUORVEL_JSON_DECLARE(PairingTranscript);

}  // namespace quorvel
