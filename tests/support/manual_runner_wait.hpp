#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel::test {

// Runs what other threads posted to `runner` until `done` holds, within a
// generous bound: a real daemon or socket answers on its own time, so this
// waits on the wall clock.
inline bool pumpUntil(ManualTaskRunner& runner, const std::function<bool()>& done,
                      std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        runner.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runner.runUntilIdle();
    return done();
}

}  // namespace quorvel::test
