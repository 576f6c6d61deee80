#pragma once

#include "core/support/json_coding.hpp"
#include "core/support/preprocessor.hpp"

// The JSON coding of a structure whose keys are its member names, in field
// order. Write in the type's .cpp, in its namespace:
//
//     QUORVEL_JSON_FIELDS(ReceiverDescriptor, id, name, capabilities)
//
// Every member is coded by json::put / json::get, so the strict rules hold:
// exact integer widths, literal Booleans, padded base64, absent optionals
// omitted and a missing or null optional read as absent, a missing required
// member failing with its path. A structure with no members is `{}`.
#define QUORVEL_JSON_FIELDS(Type, ...)                         \
    void to_json(::quorvel::Json& j, const Type& value) {      \
        j = ::quorvel::Json::object();                         \
        (void)value;                                           \
        QUORVEL_FOR_EACH(QUORVEL_JSON_PUT_FIELD_, __VA_ARGS__) \
    }                                                          \
    void from_json(const ::quorvel::Json& j, Type& value) {    \
        ::quorvel::json::requireObject(j);                     \
        (void)value;                                           \
        QUORVEL_FOR_EACH(QUORVEL_JSON_GET_FIELD_, __VA_ARGS__) \
    }

// A case of an enumeration with payloads that carries one unlabelled value,
// `{"_0": value.member}`.
#define QUORVEL_JSON_UNLABELLED(Type, member)               \
    void to_json(::quorvel::Json& j, const Type& value) {   \
        j = ::quorvel::Json::object();                      \
        ::quorvel::json::put(j, "_0", value.member);        \
    }                                                       \
    void from_json(const ::quorvel::Json& j, Type& value) { \
        ::quorvel::json::get(j, "_0", value.member);        \
    }

#define QUORVEL_JSON_PUT_FIELD_(member) ::quorvel::json::put(j, #member, value.member);
#define QUORVEL_JSON_GET_FIELD_(member) ::quorvel::json::get(j, #member, value.member);
