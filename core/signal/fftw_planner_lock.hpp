#pragma once

#include <mutex>

namespace quorvel {

// FFTW's planner keeps process-wide state and is not thread-safe; only the
// execution of a made plan is. Every plan of the process is made and
// destroyed under this one lock.
std::mutex& fftwPlannerLock();

}  // namespace quorvel
