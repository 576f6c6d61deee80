#pragma once

#include <exception>

namespace quorvel {

// Failure of a channel cipher or of reading a binary envelope. It has no
// user-facing text: callers that show something map it to their own words.
enum class SessionCryptoErrorCase {
    malformedEnvelope,
    replayedSequence,
    sequenceGap,
    sequenceExhausted,
    authenticationFailed,
};

class SessionCryptoError : public std::exception {
public:
    explicit SessionCryptoError(SessionCryptoErrorCase c) : case_(c) {}
    SessionCryptoErrorCase errorCase() const { return case_; }
    const char* what() const noexcept override {
        switch (case_) {
            case SessionCryptoErrorCase::malformedEnvelope:
                return "SessionCryptoError.malformedEnvelope";
            case SessionCryptoErrorCase::replayedSequence:
                return "SessionCryptoError.replayedSequence";
            case SessionCryptoErrorCase::sequenceGap:
                return "SessionCryptoError.sequenceGap";
            case SessionCryptoErrorCase::sequenceExhausted:
                return "SessionCryptoError.sequenceExhausted";
            case SessionCryptoErrorCase::authenticationFailed:
                return "SessionCryptoError.authenticationFailed";
        }
        return "SessionCryptoError";
    }

private:
    SessionCryptoErrorCase case_;
};

}  // namespace quorvel
