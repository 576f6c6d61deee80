#pragma once

#include "core/audio/program_audio_error.hpp"
#include "core/support/bounds.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

// The small rules every program-audio payload check repeats. Each payload
// check reports only that the payload is bad, never which rule failed.
namespace quorvel::program_audio_checks {

[[noreturn]] inline void refuse() {
    throw ProgramAudioError(ProgramAudioErrorCase::invalidConfiguration);
}

inline void require(bool holds) {
    if (!holds) refuse();
}

inline void requireIdentifier(const Uuid& id) {
    require(!id.isZero());
}

inline void requireIdentifier(const DeviceID& id) {
    require(!id.rawValue.isZero());
}

inline void requireToken(const Bytes& token) {
    require(token.size() == 16);
}

// Runs a check of another subsystem, whose error becomes ours.
template <class Check>
void requireNested(Check&& check) {
    try {
        check();
    } catch (const ProgramAudioError&) {
        throw;
    } catch (const std::exception&) {
        refuse();
    }
}

}  // namespace quorvel::program_audio_checks
