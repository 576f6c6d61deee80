#pragma once

#include <optional>
#include <string_view>

#include "core/protocol/control_message.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// The JSON of the messages a sealed control connection carries most often
// (heartbeats, the receiver's one-identifier notices such as requestKeyFrame,
// and the receivers' periodic statistics), written and read directly, without
// a document tree in between: from one field list per payload, the same
// members in the same order as the general coder's.
//
// The text written is byte for byte what the general coder writes. The reader
// takes any member order, whitespace and unknown members, but leaves to the
// general decoder every text it cannot judge exactly as that decoder would
// (a missing, null, duplicated or wrongly typed member, a number that needs a
// check of its own, an escape, other top-level members, malformed text), so
// that decoder accepts or refuses it with its own error, as it always has.
// Stateless; any thread.
class FrequentControlMessageJson {
public:
    // Appends the message's JSON to `out` and returns true, or returns false
    // and leaves `out` alone when the message is not one of these or has no
    // JSON form (a non-finite double), which the general encoder reports.
    static bool write(const ControlMessage& message, Bytes& out);
    // The message, or nothing when the text is not one of these or is left to
    // the general decoder.
    static std::optional<ControlMessage> read(std::string_view text);
};

}  // namespace quorvel
