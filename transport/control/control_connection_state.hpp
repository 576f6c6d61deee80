#pragma once

#include <string>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The state of a control connection's byte stream as its owner sees it. Two
// `failed` values are equal when their texts are; the other kinds carry none.
struct ControlConnectionState {
    enum class Kind { setup, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    // failed only: the text a person reads, and the system's own words for
    // the failure (for logs; never shown).
    std::string message;
    std::string detail;

    static ControlConnectionState setup() { return {Kind::setup, {}, {}}; }
    static ControlConnectionState waiting() { return {Kind::waiting, {}, {}}; }
    static ControlConnectionState ready() { return {Kind::ready, {}, {}}; }
    static ControlConnectionState failed(std::string text, std::string detail = {}) {
        return {Kind::failed, std::move(text), std::move(detail)};
    }
    static ControlConnectionState cancelled() { return {Kind::cancelled, {}, {}}; }

    bool operator==(const ControlConnectionState& other) const {
        return kind == other.kind && (kind != Kind::failed || message == other.message);
    }
};

}  // namespace quorvel
