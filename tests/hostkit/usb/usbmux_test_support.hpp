#pragma once

#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel::testing {

// A socket path of this test alone.
inline std::string temporarySocketPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("quorvel-" + name + "-" + std::to_string(::getpid()) + ".sock"))
        .string();
}

// Socket completions come from the io_context, the client's work from a
// manual runner whose time moves only when the test says; this pumps both on
// the test thread until `done` holds (waiting on socket events, never on a
// clock).
class IoAndManualRunner {
public:
    template <class Predicate>
    bool pumpUntil(Predicate done, int maximumRounds = 4000) {
        for (int round = 0; round < maximumRounds; ++round) {
            runner->runUntilIdle();
            if (done()) return true;
            io.run_one_for(std::chrono::milliseconds(5));
            while (io.poll_one() > 0) {
            }
        }
        runner->runUntilIdle();
        return done();
    }
    // Lets every socket event that is ready now run.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            io.run_one_for(std::chrono::milliseconds(1));
            runner->runUntilIdle();
        }
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
};

}  // namespace quorvel::testing
