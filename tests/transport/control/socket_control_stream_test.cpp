/*
 * Runs control streams, as connected local pairs and as TCP clients with their accepted peers,
 * through shared checks of byte order, read limit, end of stream and cancel. Two blocking helpers
 * turn one asynchronous call into one returned result, and exerciseConnectedPair is built on them,
 * so completions must run somewhere other than the waiting test thread. Callbacks hand their
 * results to the test thread through promises or a locked event record. Handlers and queue
 * bindings are put in place before the stream's start or first read, so that no report is missed.
 */
#include "transport/control/socket_control_stream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "transport/control/control_listener.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

struct Received {
    Bytes bytes;
    bool endOfStream = false;
    std::error_code error;
};

Received receiveOnce(ControlStream& stream, std::size_t maximum) {
    std::promise<Received> promise;
    // Capturing by reference works because this frame waits for the handler. The promise can be
    // fulfilled before get_future is called, as its shared state exists from construction.
    stream.receive(maximum, [&](Bytes bytes, bool endOfStream, std::error_code error) {
        promise.set_value({std::move(bytes), endOfStream, error});
    });
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

std::error_code writeOnce(ControlStream& stream, Bytes bytes) {
    std::promise<std::error_code> promise;
    stream.write(std::move(bytes), [&](std::error_code error) { promise.set_value(error); });
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

// Both kinds of stream carry bytes in order, respect the read maximum, report
// the peer's close as end of stream and report their own cancel once.
void exerciseConnectedPair(ControlStream& a, ControlStream& b) {
    std::promise<void> cancelled;
    // A second set_value on the promise would throw, so the counter lets just the first cancelled
    // report through.
    int cancelledReports = 0;
    b.setStateHandler([&](ControlStreamState state, std::error_code) {
        if (state == ControlStreamState::cancelled && ++cancelledReports == 1)
            cancelled.set_value();
    });
    EXPECT_FALSE(writeOnce(a, {1, 2, 3, 4, 5, 6}));
    Bytes got;
    // Six bytes under a maximum of 4 need at least two reads, such as 4 then 2, and a stream may
    // split them further. A failed ASSERT leaves this helper but not the test that called it.
    while (got.size() < 6) {
        auto piece = receiveOnce(b, 4);
        ASSERT_FALSE(piece.error);
        ASSERT_LE(piece.bytes.size(), 4u);
        appendBytes(got, piece.bytes);
    }
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6}));

    // All six bytes are drained by now, so the next read on b can carry nothing but the end.
    a.cancel();
    auto end = receiveOnce(b, 4);
    EXPECT_TRUE(end.endOfStream);
    EXPECT_TRUE(end.bytes.empty());
    b.cancel();
    // Cancelling again must do no harm. The write below then has to complete with an error instead
    // of leaving its handler uncalled.
    b.cancel();
    ASSERT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(writeOnce(b, {9}));
}

TEST(SocketControlStream, SocketPairCarriesBytesAndReportsTheEnd) {
    IoRuntime runtime(2);
    auto [a, b] = makeLocalControlStreamPair(runtime.context());
    exerciseConnectedPair(*a, *b);
}

// The standing completions serve every read and write, and a stream let go
// while its standing read waits closes its socket: the read does not keep it.
TEST(SocketControlStream, StandingCompletionsServeEveryOperationAndKeepNoStreamOpen) {
    IoRuntime runtime(2);
    auto [a, b] = makeLocalControlStreamPair(runtime.context());
    // Completions change this record while the test thread reads it, so every access goes through
    // the lock.
    struct Events {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::size_t> reads;
        bool endOfStream = false;
        int writes = 0;
    };
    // Each lambda holds its own share, so the record lives as long as a stream still keeps a
    // completion.
    auto events = std::make_shared<Events>();
    auto record = [events](auto change) {
        std::lock_guard guard(events->lock);
        change(*events);
        events->changed.notify_all();
    };
    // The condition is tested before the first sleep, so a change made earlier is not lost. The
    // result is false if it still fails after 10 seconds.
    auto waitUntil = [events](auto done) {
        std::unique_lock guard(events->lock);
        return events->changed.wait_for(guard, 10s, [&] { return done(*events); });
    };
    // Failed writes add nothing, so a write error shows up as a timeout in the wait for this
    // round's count.
    a->setStandingCompletions(
        [](std::size_t, bool, std::error_code) {},
        [record](std::error_code error) { record([&](Events& e) { e.writes += error ? 0 : 1; }); });
    b->setStandingCompletions(
        [record](std::size_t count, bool endOfStream, std::error_code) {
            record([&](Events& e) {
                e.reads.push_back(count);
                e.endOfStream = e.endOfStream || endOfStream;
            });
        },
        [](std::error_code) {});
    const Bytes sent{1, 2, 3, 4, 5, 6};
    Bytes buffer(16);
    // The second round sets no completions again, which shows that the first registration keeps
    // serving. Writes are counted in total, so round 2 waits for 2.
    for (int round = 1; round <= 2; ++round) {
        a->writeFromStanding(sent);
        ASSERT_TRUE(waitUntil([&](Events& e) { return e.writes == round; })) << round;
        std::size_t got = 0;
        while (got < sent.size()) {
            // The count is taken before the read begins. Taken afterwards, it could already
            // include that read, and the wait for a larger count would time out.
            std::size_t seen;
            {
                std::lock_guard guard(events->lock);
                seen = events->reads.size();
            }
            // Each read continues where the last one stopped: after 4 bytes, the next fills from
            // offset 4.
            b->receiveIntoStanding(std::span<std::uint8_t>(buffer).subspan(got));
            ASSERT_TRUE(waitUntil([&](Events& e) { return e.reads.size() > seen; }));
            std::lock_guard guard(events->lock);
            got += events->reads.back();
        }
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), sent) << round;
    }

    // `a` waits in a standing read when its last owner lets go.
    Bytes unused(16);
    // Nothing is ever written by b, so this read stays pending while the owner goes.
    a->receiveIntoStanding(unused);
    std::weak_ptr<ControlStream> weakA = a;
    a.reset();
    // The far end reading end of stream is the proof that the socket of `a` closed. A shared
    // object expires before its destructor runs, so the weak pointer can be checked right after.
    b->receiveIntoStanding(buffer);
    EXPECT_TRUE(waitUntil([](Events& e) { return e.endOfStream; }));
    EXPECT_TRUE(weakA.expired());
}

TEST(SocketControlStream, TcpConnectsToAListenerOnLoopback) {
    IoRuntime runtime(2);
    std::promise<std::shared_ptr<ControlStream>> accepted;
    // Port 0 lets the system pick a free port, which the client then reads from the listener.
    auto listener =
        ControlListener::listen(runtime.context(), "127.0.0.1", 0,
                                [&](std::shared_ptr<ControlStream> stream, ControlEndpoint) {
                                    accepted.set_value(std::move(stream));
                                });
    auto client = makeTcpControlStream(runtime.context(), "127.0.0.1", listener->port());
    std::promise<ControlStreamState> readiness;
    // Set before start so the outcome cannot slip by. Failure also fulfils the promise, so a
    // refused connect fails the state check at once instead of waiting out the timeout.
    client->setStateHandler([&](ControlStreamState state, std::error_code) {
        if (state == ControlStreamState::ready || state == ControlStreamState::failed) {
            readiness.set_value(state);
        }
    });
    client->start();
    auto ready = readiness.get_future();
    ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ready.get(), ControlStreamState::ready);
    auto remote = client->remoteEndpoint();
    ASSERT_TRUE(remote);
    EXPECT_EQ(std::get<ControlEndpoint::HostPort>(remote->value).host, "127.0.0.1");

    // The accept callback is a separate event from the client's ready report, so it needs its own
    // wait.
    auto serverFuture = accepted.get_future();
    ASSERT_EQ(serverFuture.wait_for(10s), std::future_status::ready);
    auto server = serverFuture.get();
    exerciseConnectedPair(*client, *server);
    listener->close();
}

// A stream bound to a postingThread queue moves its socket onto the queue's
// lane, whatever context the socket was made on: its completions and its
// reports run on the queue, and the bytes still flow. A queue of the pool is
// refused.
TEST(SocketControlStream, BoundToALaneQueueItRunsItsCompletionsOnTheQueue) {
    IoRuntime runtime(2);
    auto queue = runtime.makeQueue("app.quorvel.control.test", SerialQueueTurns::postingThread);
    auto poolQueue = runtime.makeQueue("app.quorvel.test.pool");
    auto [a, b] = makeLocalControlStreamPair(runtime.context());
    // The refusal must leave b usable, as it writes the bytes for `a` below.
    EXPECT_FALSE(b->completeOn(*poolQueue));
    ASSERT_TRUE(a->completeOn(*queue));
    std::promise<std::pair<std::size_t, bool>> read;
    a->setStandingCompletions(
        [&](std::size_t count, bool, std::error_code) {
            // The sequence has to be asked about inside the completion; on the test thread the
            // answer would say nothing about where the completion ran.
            read.set_value({count, queue->runsTasksInCurrentSequence()});
        },
        [](std::error_code) {});
    Bytes buffer(8);
    a->receiveIntoStanding(buffer);
    EXPECT_FALSE(writeOnce(*b, {1, 2, 3}));
    auto got = read.get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    const auto [count, onQueue] = got.get();
    // Three bytes complete a read into an 8-byte buffer, so a read does not wait for its buffer to
    // fill.
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{1, 2, 3}));

    // A TCP stream made on the pool connects from the lane.
    std::promise<std::shared_ptr<ControlStream>> accepted;
    auto listener =
        ControlListener::listen(runtime.context(), "127.0.0.1", 0,
                                [&](std::shared_ptr<ControlStream> stream, ControlEndpoint) {
                                    accepted.set_value(std::move(stream));
                                });
    auto client = makeTcpControlStream(runtime.context(), "127.0.0.1", listener->port());
    // Binding comes before start so that the connect itself, and not just later traffic, reports
    // on the queue.
    ASSERT_TRUE(client->completeOn(*queue));
    std::promise<bool> readyOnQueue;
    client->setStateHandler([&](ControlStreamState state, std::error_code) {
        if (state == ControlStreamState::ready || state == ControlStreamState::failed) {
            // One flag covers both conditions: a failed connect gives false, and so does a ready
            // report from outside the queue.
            readyOnQueue.set_value(state == ControlStreamState::ready &&
                                   queue->runsTasksInCurrentSequence());
        }
    });
    client->start();
    auto ready = readyOnQueue.get_future();
    ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(ready.get());
    auto serverFuture = accepted.get_future();
    ASSERT_EQ(serverFuture.wait_for(10s), std::future_status::ready);
    auto server = serverFuture.get();
    // The peer gets a queue of its own, so the shared checks run with the two ends bound to
    // different queues.
    auto serverQueue =
        runtime.makeQueue("app.quorvel.control.peer", SerialQueueTurns::postingThread);
    ASSERT_TRUE(server->completeOn(*serverQueue));
    exerciseConnectedPair(*client, *server);
    listener->close();
}

TEST(SocketControlStream, RefusedConnectionReportsFailed) {
    IoRuntime runtime(1);
    std::uint16_t closedPort;
    {
        // Listening briefly and closing yields a port number with no listener behind it. The
        // accept handler can be empty because no client connects before the close.
        auto listener = ControlListener::listen(runtime.context(), "127.0.0.1", 0, {});
        closedPort = listener->port();
        listener->close();
    }
    auto client = makeTcpControlStream(runtime.context(), "127.0.0.1", closedPort);
    std::promise<std::error_code> failure;
    client->setStateHandler([&](ControlStreamState state, std::error_code error) {
        if (state == ControlStreamState::failed) failure.set_value(error);
    });
    client->start();
    auto future = failure.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
