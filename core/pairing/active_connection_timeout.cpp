/*
 * Turns a timeout choice into a length in seconds or into an end time counted from the moment the
 * connection became active; the two functions state the same durations separately, so they must be
 * changed together.
 */
#include "core/pairing/active_connection_timeout.hpp"

namespace quorvel {

std::optional<double> interval(ActiveConnectionTimeout timeout) {
    switch (timeout) {
        case ActiveConnectionTimeout::disabled:
            return std::nullopt;
        case ActiveConnectionTimeout::oneHour:
            return 3'600.0;
        case ActiveConnectionTimeout::oneDay:
            return 86'400.0;
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast; it counts
    // as disabled.
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> deadline(
    ActiveConnectionTimeout timeout, std::chrono::system_clock::time_point activeSince) {
    switch (timeout) {
        case ActiveConnectionTimeout::disabled:
            return std::nullopt;
        case ActiveConnectionTimeout::oneHour:
            return activeSince + std::chrono::hours(1);
        case ActiveConnectionTimeout::oneDay:
            return activeSince + std::chrono::hours(24);
    }
    return std::nullopt;
}

}  // namespace quorvel
