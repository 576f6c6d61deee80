#include "core/protocol/control_message.hpp"

namespace quorvel {

// The copies and the comparison of the message set, apart from its moves
// (control_message.cpp): each is a 66-way dispatch, slow to compile.
ControlMessage::ControlMessage(const ControlMessage&) = default;

// A copy, then a move: the variant's own copy assignment compiles to twice
// the code of both together, and this one leaves the target as it was when
// the copy throws.
ControlMessage& ControlMessage::operator=(const ControlMessage& other) {
    return *this = ControlMessage(other);
}

bool ControlMessage::operator==(const ControlMessage&) const = default;

}  // namespace quorvel
