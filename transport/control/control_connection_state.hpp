#pragma once

#include <string>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The state of a control connection's byte stream as its owner sees it. Two
// `failed` values are equal when their texts are; the other kinds carry none.
struct ControlConnectionState {
    enum class Kind { setup, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::string message;  // failed only: the system's text of the failure

    static ControlConnectionState setup() { return {Kind::setup, {}}; }
    static ControlConnectionState waiting() { return {Kind::waiting, {}}; }
    static ControlConnectionState ready() { return {Kind::ready, {}}; }
    static ControlConnectionState failed(std::string text) {
        return {Kind::failed, std::move(text)};
    }
    static ControlConnectionState cancelled() { return {Kind::cancelled, {}}; }

    bool operator==(const ControlConnectionState& other) const {
        return kind == other.kind && (kind != Kind::failed || message == other.message);
    }
};

}  // namespace quorvel
