#pragma once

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

// The process's one I/O runtime: an io_context run by a small pool of threads.
// Every socket, timer and serial queue of the transport lives on it. The
// process creates it once and hands it to whoever needs it (it is never looked
// up globally). Destroying it stops the pool and joins its threads; pending
// work is dropped. Every queue, socket and timer made on it must be released
// before it.
class IoRuntime {
public:
    explicit IoRuntime(std::size_t threadCount = 2);
    ~IoRuntime();

    IoRuntime(const IoRuntime&) = delete;
    IoRuntime& operator=(const IoRuntime&) = delete;

    asio::io_context& context();

    // A serial queue on this runtime with the given "app.quorvel." label; an
    // idle pool thread takes its turns unless `turns` says otherwise.
    std::shared_ptr<SerialQueue> makeQueue(std::string label);
    std::shared_ptr<SerialQueue> makeQueue(std::string label, SerialQueueTurns turns);

    // Stops the pool early; idempotent. Later posts are never run.
    void stop();

private:
    struct Context;

    const std::unique_ptr<Context> context_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvel
