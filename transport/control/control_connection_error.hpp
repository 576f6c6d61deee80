#pragma once

#include <exception>
#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a control connection ended (or refused to write a frame). Each case has
// the user-visible Korean text that the host shows for it.
enum class ControlConnectionErrorCase {
    connectionClosed,
    connectionTimedOut,
    localNetworkPermissionDenied,
    nonLocalNetworkEndpoint,
    invalidFrameLength,
    invalidEncryptionState,
    protocolDecodeFailed,
    outboundQueueOverflow,
    handshakeTimedOut,
    readTimedOut,
    establishedReadIdleTimedOut,
};

QUORVEL_ENUM_NAMES(ControlConnectionErrorCase, "connectionClosed", "connectionTimedOut",
                   "localNetworkPermissionDenied", "nonLocalNetworkEndpoint", "invalidFrameLength",
                   "invalidEncryptionState", "protocolDecodeFailed", "outboundQueueOverflow",
                   "handshakeTimedOut", "readTimedOut", "establishedReadIdleTimedOut");

class ControlConnectionError : public std::exception {
public:
    explicit ControlConnectionError(ControlConnectionErrorCase c) : case_(c) {}
    ControlConnectionErrorCase errorCase() const { return case_; }
    std::string_view description() const;
    const char* what() const noexcept override;

private:
    ControlConnectionErrorCase case_;
};

}  // namespace quorvel
