#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why equalizer settings were refused. No text of its own: the checks that
// call it report their own error.
enum class SpeakerEqualizerErrorCase { invalidGain };

QUORVEL_ENUM_NAMES(SpeakerEqualizerErrorCase, "invalidGain");

using SpeakerEqualizerError = CaseError<SpeakerEqualizerErrorCase>;

}  // namespace quorvel
