/*
 * Holds the process-wide planner mutex, constructed thread-safely on first use.
 */
#include "core/signal/fftw_planner_lock.hpp"

namespace quorvel {

std::mutex& fftwPlannerLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace quorvel
