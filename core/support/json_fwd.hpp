#pragma once

#include <nlohmann/json_fwd.hpp>

// What a header needs to declare the JSON coding of its types without pulling
// in the JSON library: the `Json` type and the declaring macro. The coding
// itself lives in the type's .cpp, written with the field list of
// core/support/json_fields.hpp or, for the exceptions, by hand with
// core/support/json_coding.hpp.

namespace quorvel {

using Json = nlohmann::ordered_json;

}  // namespace quorvel

// Declares the two ADL coding functions of `Type`; use beside the type, in its
// namespace.
#define QUORVEL_JSON_DECLARE(Type)                       \
    void to_json(::quorvel::Json& j, const Type& value); \
    void from_json(const ::quorvel::Json& j, Type& value)
