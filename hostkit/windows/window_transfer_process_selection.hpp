#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// Which application a window transfer started from the host's own window
// means: the frontmost one, else the one active before the host's window
// took the focus. Pure.
namespace WindowTransferProcessSelection {

// Frontmost first, then the last transferred; only real processes other than
// the host's, each once. At most two entries.
std::vector<std::int32_t> candidateProcessIdentifiers(std::optional<std::int32_t> frontmost,
                                                      std::optional<std::int32_t> lastTransferred,
                                                      std::int32_t currentProcess);

}  // namespace WindowTransferProcessSelection

}  // namespace quorvel
