/*
 * Keeps a single delay whose zero value means that no shortage is under way.
 */
#include "core/runtime/accept_retry_backoff.hpp"

#include <algorithm>
#include <cerrno>

namespace quorvel {

bool AcceptRetryBackoff::isResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

AcceptRetryBackoff::Wait AcceptRetryBackoff::failed() {
    const bool begins = delay_.count() == 0;
    // Successive failures wait 50, 100, 200, 400, 800 and then 1000 ms.
    delay_ = begins ? kFirstDelay : std::min(delay_ * 2, kLongestDelay);
    return {delay_, begins};
}

}  // namespace quorvel
