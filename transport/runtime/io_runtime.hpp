#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio {
class io_context;
}

namespace quorvel {

class SerialQueue;
enum class SerialQueueTurns;

// The process's one I/O runtime. Every socket, timer and serial queue of the
// transport lives on it. The process creates it once and hands it to whoever
// needs it (it is never looked up globally). Destroying it stops its threads
// and joins them; pending work is dropped. Every queue, socket and timer made
// on it must be released before it.
//
// It has two kinds of threads:
// - the pool: one io_context run by `threadCount` threads, for the queues
//   whose tasks may run long (capture, mixing, sending media) and for the
//   sockets made on `context()`; an idle pool thread takes each new task;
// - the lanes: `threadCount` io_contexts run by one thread each, for the
//   queues of short tasks that hand work to each other (a control connection,
//   its socket and its pairing session). A lane's thread runs its sockets'
//   completions and its queues' tasks itself, one after the other, and never
//   wakes another thread for them. PostingThread queues are dealt to the
//   lanes in turn; a queue made on a lane's context shares that lane.
class IoRuntime {
public:
    explicit IoRuntime(std::size_t threadCount = 2);
    ~IoRuntime();

    IoRuntime(const IoRuntime&) = delete;
    IoRuntime& operator=(const IoRuntime&) = delete;

    // The pool's context.
    asio::io_context& context();
    std::size_t laneCount() const { return lanes_.size(); }

    // A serial queue on this runtime with the given "app.quorvel." label: an
    // anyThread queue on the pool, a postingThread queue on the next lane.
    [[nodiscard]] std::shared_ptr<SerialQueue> makeQueue(std::string label);
    [[nodiscard]] std::shared_ptr<SerialQueue> makeQueue(std::string label, SerialQueueTurns turns);
    // A serial queue on `context`, the pool's or a lane's of this runtime: the
    // queue of a component that must run beside another one (a pairing session
    // beside its connection) or beside a socket made there.
    [[nodiscard]] std::shared_ptr<SerialQueue> makeQueue(std::string label, SerialQueueTurns turns,
                                                         asio::io_context& context);

    // Stops every thread early; idempotent. Later posts are never run.
    void stop();

private:
    struct Context;

    asio::io_context& nextLane();

    const std::unique_ptr<Context> pool_;
    std::vector<std::unique_ptr<Context>> lanes_;
    std::atomic<std::size_t> nextLane_{0};
    std::vector<std::thread> threads_;
};

}  // namespace quorvel
