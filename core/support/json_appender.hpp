#pragma once

#include <cstdint>
#include <string_view>

#include "core/support/bytes.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Writes JSON values onto the end of a byte buffer exactly as json::dump
// writes them (compact; numbers, literals and UUIDs in the strict coders'
// forms), for the coders that skip the document tree. Text is copied as it
// is: keys and other literal pieces must need no escaping.
class JsonAppender {
public:
    explicit JsonAppender(Bytes& out) : out_(out) {}

    void text(std::string_view piece) { out_.insert(out_.end(), piece.begin(), piece.end()); }
    void unsignedNumber(std::uint64_t value);
    void signedNumber(std::int64_t value);
    // The shortest text that reads back to the same double, in the library's
    // notation ("2.0", "1e+16"). False, writing nothing, for a non-finite
    // value: the general encoder then reports it.
    bool number(double value);
    void boolean(bool value) { text(value ? "true" : "false"); }
    // Quoted, upper case, 8-4-4-4-12.
    void uuid(const Uuid& id);

private:
    Bytes& out_;
};

}  // namespace quorvel
