/*
 * Turns two optional process ids into an ordered list without repeats, in which an id given twice
 * keeps its first place.
 */
#include "hostkit/windows/window_transfer_process_selection.hpp"

#include <algorithm>

namespace quorvel::WindowTransferProcessSelection {

std::vector<std::int32_t> candidateProcessIdentifiers(std::optional<std::int32_t> frontmost,
                                                      std::optional<std::int32_t> lastTransferred,
                                                      std::int32_t currentProcess) {
    std::vector<std::int32_t> candidates;
    for (const auto& process : {frontmost, lastTransferred}) {
        // With currentProcess 50, frontmost 50 and lastTransferred 71, the list is just 71; it is
        // empty when neither id qualifies.
        if (!process || *process < 1 || *process == currentProcess) continue;
        if (std::find(candidates.begin(), candidates.end(), *process) == candidates.end())
            candidates.push_back(*process);
    }
    return candidates;
}

}  // namespace quorvel::WindowTransferProcessSelection
