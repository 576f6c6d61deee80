#pragma once

#include <optional>
#include <string_view>

#include "core/protocol/control_message.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// The JSON of the few messages a sealed control connection carries most
// often (heartbeats and the receiver's one-identifier notices such as
// requestKeyFrame), written and read directly, without a document tree in
// between. The text is byte for byte what the general coder writes; the
// reader takes only that exact compact form and leaves everything else
// (other member orders, spaces, unknown members, escapes, bad values) to the
// general decoder, which decides as it always has. Stateless; any thread.
class FrequentControlMessageJson {
public:
    // Appends the message's JSON to `out` and returns true, or returns false
    // and leaves `out` alone when the message is not one of these.
    static bool write(const ControlMessage& message, Bytes& out);
    // The message, or nothing when the text is not one of these in the form
    // `write` gives.
    static std::optional<ControlMessage> read(std::string_view text);
};

}  // namespace quorvel
