#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/support/bytes.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Writes JSON values onto the end of a byte buffer exactly as json::dump
// writes them (compact; numbers, literals and UUIDs in the strict coders'
// forms), for the coders that skip the document tree. Text is copied as it
// is: keys and other literal pieces must need no escaping. The pieces gather
// in a small buffer of its own and reach `out` in a few large appends, at the
// latest when the appender goes. One message at a time, on one thread.
class JsonAppender {
public:
    explicit JsonAppender(Bytes& out) : out_(out) {}
    ~JsonAppender() { flush(); }
    JsonAppender(const JsonAppender&) = delete;
    JsonAppender& operator=(const JsonAppender&) = delete;

    void text(std::string_view piece) {
        if (piece.size() > kCapacity - used_) return spill(piece);
        std::memcpy(buffer_ + used_, piece.data(), piece.size());
        used_ += piece.size();
    }
    void unsignedNumber(std::uint64_t value);
    void signedNumber(std::int64_t value);
    // The shortest text that reads back to the same double, in the library's
    // notation ("2.0", "1e+16"). False, writing nothing, for a non-finite
    // value: the general encoder then reports it.
    bool number(double value);
    void boolean(bool value) { text(value ? "true" : "false"); }
    // Quoted, upper case, 8-4-4-4-12.
    void uuid(const Uuid& id);

    // Moves what is gathered onto `out`.
    void flush();

private:
    static constexpr std::size_t kCapacity = 256;
    // Room for `count` more characters, flushing first when there is none.
    char* room(std::size_t count);
    void spill(std::string_view piece);

    Bytes& out_;
    std::size_t used_ = 0;
    char buffer_[kCapacity];
};

}  // namespace quorvel
