#pragma once

#include <memory>

#include "core/support/bytes.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// Writes JSON text exactly as json::dump does (compact, members in the order
// they were put) onto the end of a byte buffer, keeping its working memory
// from one call to the next: a frame body is written in place, without a
// string built first and copied. A value used on one thread at a time.
class JsonWriter {
public:
    JsonWriter();
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Throws JsonCodingError as json::dump does; on a throw `out` may hold
    // part of the text.
    void append(const Json& value, Bytes& out);

private:
    struct State;
    const std::unique_ptr<State> state_;
};

}  // namespace quorvel
