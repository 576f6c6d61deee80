// The cursor senders' latest-wins rule on a scripted connection with virtual
// time, then over real loopback UDP and a real stream.
#include "transport/cursor/cursor_record_sender.hpp"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <condition_variable>
#include <limits>

#include "core/runtime/manual_task_runner.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Every call uses the same key and token, so a fresh protector can open what the sender's own one
// sealed.
CursorPacketProtector channel() {
    return CursorPacketProtector(SymmetricKey(Bytes(32, 3)), Bytes(16, 9));
}

// The x coordinate can be set so that a test can pass a value that sealing refuses.
CursorPacket at(std::uint64_t sequence, float x = 10) {
    return CursorPacket::make(sequence, x, 20, CursorPointerType::arrow, 1.0);
}

// Holds every record until the test completes it.
class ScriptedConnection final : public CursorRecordConnection {
public:
    // The callback is kept so that a test can raise a connection failure by hand.
    void start(std::function<void(std::error_code)> failed) override {
        ++starts;
        onFailed = std::move(failed);
    }
    // The record counts as in flight until the test calls complete, which is what makes later
    // records wait.
    void send(const SealedCursorPacket& record, Completion completion) override {
        records.push_back(record);
        completions.push_back(std::move(completion));
    }
    // Parked completions stay in place, so a test can still deliver one after the cancel.
    void cancel() override { ++cancels; }
    // Finishes the oldest outstanding send and needs at least one to exist. The completion is
    // taken out of the vector before it is called, because it may lead to another send that
    // appends to the same vector.
    void complete(std::error_code error = {}) {
        auto completion = std::move(completions.front());
        completions.erase(completions.begin());
        completion(error);
    }
    // Counts from zero over everything sent so far, completed or not. A missing index or a record
    // that does not open throws, which fails the test.
    std::uint64_t sequenceOf(std::size_t i) const {
        const auto opened = channel().open(records.at(i));
        return std::get<CursorPacket>(opened).sequence;
    }

    int starts = 0;
    int cancels = 0;
    std::function<void(std::error_code)> onFailed;
    std::vector<SealedCursorPacket> records;
    std::vector<Completion> completions;
};

// The runner and the connection are declared before the sender because its initialiser uses them,
// and members are initialised in order of declaration.
struct SenderRig {
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>();
    std::shared_ptr<CursorDatagramSender> sender =
        CursorDatagramSender::create(runner, connection, channel());
    std::vector<std::error_code> errors;
    int dropped = 0;

    SenderRig() {
        // Both callbacks capture this rig's address, so it must stay where it was built. They are
        // set before start so that early reports are seen too.
        sender->onError = [this](std::error_code e) { errors.push_back(e); };
        sender->onPacketDropped = [this] { ++dropped; };
        sender->start();
        runner->runUntilIdle();
    }
    void send(const CursorPacket& packet) {
        sender->send(packet);
        // Running the posted work here lets a test check the outcome on its next line without
        // waiting.
        runner->runUntilIdle();
    }
    void complete(std::error_code error = {}) {
        connection->complete(error);
        runner->runUntilIdle();
    }
};

// Record 1 goes out and 2 waits; 3 replaces 2 and 4 replaces 3, which makes two drops. Completing
// 1 then releases 4, so two records are sent in all.
TEST(CursorRecordSender, TheNewestWaitingRecordWins) {
    SenderRig rig;
    EXPECT_EQ(rig.connection->starts, 1);
    rig.send(at(1));
    rig.send(at(2));
    rig.send(at(3));
    rig.send(at(4));
    EXPECT_EQ(rig.dropped, 2);
    ASSERT_EQ(rig.connection->records.size(), 1u);
    rig.complete();
    ASSERT_EQ(rig.connection->records.size(), 2u);
    EXPECT_EQ(rig.connection->sequenceOf(1), 4u);
    // With nothing waiting, a completion must not send the last record again.
    rig.complete();
    EXPECT_EQ(rig.connection->records.size(), 2u);
    EXPECT_EQ(rig.sender->sentRecordCount(), 2u);
    EXPECT_TRUE(rig.errors.empty());
}

TEST(CursorRecordSender, ARefusedRecordIsReportedAndTheNextGoesAtOnce) {
    SenderRig rig;
    // A coordinate that is not a number fails sealing, so the error is reported and nothing
    // reaches the connection. The sender must not count it as in flight, or record 2 would wait
    // for a completion that cannot come.
    rig.send(at(1, std::numeric_limits<float>::quiet_NaN()));
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_EQ(rig.errors[0], std::error_code(CursorPacketErrorCase::invalidCoordinate));
    EXPECT_TRUE(rig.connection->records.empty());
    rig.send(at(2));
    EXPECT_EQ(rig.connection->records.size(), 1u);

    // The same refusal while waiting behind a record in flight.
    rig.send(at(std::numeric_limits<std::uint64_t>::max()));
    rig.complete();
    ASSERT_EQ(rig.errors.size(), 2u);
    EXPECT_EQ(rig.errors[1], std::error_code(CursorPacketErrorCase::invalidSequence));
    // Record 5 goes out as the second record, which shows that the refused one left the sender
    // idle.
    rig.send(at(5));
    EXPECT_EQ(rig.connection->records.size(), 2u);
    // A failed send is reported; the waiting record still goes.
    rig.send(at(6));
    // Record 5 fails while 6 waits. The error is reported and 6 still goes out as the third
    // record.
    rig.complete(std::make_error_code(std::errc::connection_refused));
    EXPECT_EQ(rig.errors.back(), std::make_error_code(std::errc::connection_refused));
    EXPECT_EQ(rig.connection->records.size(), 3u);
    // The connection's own failure reaches onError too.
    rig.connection->onFailed(std::make_error_code(std::errc::network_unreachable));
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.errors.back(), std::make_error_code(std::errc::network_unreachable));
}

TEST(CursorRecordSender, StopEndsEverythingOnce) {
    SenderRig rig;
    rig.send(at(1));
    rig.send(at(2));
    rig.sender->stop();
    rig.sender->stop();
    // The test does not run the runner between stop and this check, so the cancel has to happen
    // within stop itself.
    EXPECT_EQ(rig.connection->cancels, 1);
    // This is the late completion of record 1. After stop its error must stay unreported, and
    // waiting record 2 must not be sent.
    rig.complete(std::make_error_code(std::errc::broken_pipe));
    rig.send(at(3));
    EXPECT_EQ(rig.connection->records.size(), 1u);
    EXPECT_TRUE(rig.errors.empty());
    // Neither the record discarded by stop nor the one offered afterwards counts as dropped.
    EXPECT_EQ(rig.dropped, 0);
    // A stopped sender stays stopped: the one start counted below is the rig's own.
    rig.sender->start();
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.connection->starts, 1);
}

TEST(FramedCursorSender, AnOwnerStartedStreamIsLeftAloneButStillCancelled) {
    struct Stream final : FramedVideoConnection {
        int starts = 0, cancels = 0;
        void start() override { ++starts; }
        // Completes at once, within the call, so this stream has no send in flight afterwards.
        void send(Bytes, std::function<void(std::error_code)> done) override { done({}); }
        void cancel() override { ++cancels; }
    };
    auto runner = std::make_shared<ManualTaskRunner>();
    // The flag decides whether start is passed on to the stream; stop cancels it in both cases.
    for (bool alreadyStarted : {true, false}) {
        auto stream = std::make_shared<Stream>();
        auto sender = FramedCursorSender::create(runner, stream, channel(), alreadyStarted);
        sender->start();
        runner->runUntilIdle();
        EXPECT_EQ(stream->starts, alreadyStarted ? 0 : 1);
        sender->stop();
        EXPECT_EQ(stream->cancels, 1);
    }
}

// Waits, within a generous bound, until `done` holds; it is looked at
// again every few milliseconds, as a send that succeeds signals nothing.
template <class Done>
bool waitFor(std::mutex& mutex, std::condition_variable& changed, Done done) {
    // The condition runs with the mutex held, so it may read guarded data, and the caller must not
    // hold the mutex already.
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Sleeping releases the mutex, which lets the callbacks record their reports.
        changed.wait_for(lock, 5ms);
    }
    return true;
}

TEST(CursorDatagramSender, EachRecordIsOneDatagramOf44Bytes) {
    IoRuntime io(1);
    asio::ip::udp::socket receiver(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
    auto sender = CursorDatagramSender::create(
        io.context(), io.makeQueue("app.quorvel.cursor.sender"), "127.0.0.1",
        receiver.local_endpoint().port(), ConnectionPolicy::automatic, std::nullopt, channel());
    sender->start();
    constexpr int n = 20;
    std::size_t bytes = 0;
    for (int i = 1; i <= n; ++i) {
        // One at a time, so latest-wins drops none.
        sender->send(at(static_cast<std::uint64_t>(i)));
        // The buffer is larger than a record, so an overlong datagram would raise the byte total
        // instead of being cut to 44 unnoticed.
        std::array<std::uint8_t, 128> datagram{};
        bytes += receiver.receive(asio::buffer(datagram));
        const auto opened = channel().open(ByteView(datagram.data(), 44));
        ASSERT_TRUE(std::holds_alternative<CursorPacket>(opened));
        EXPECT_EQ(std::get<CursorPacket>(opened).sequence, static_cast<std::uint64_t>(i));
    }
    // The total is 880 for 20 records.
    EXPECT_EQ(bytes, 44u * n);
    sender->stop();
}

TEST(CursorDatagramSender, AClosedPortIsReported) {
    IoRuntime io(1);
    std::uint16_t port = 0;
    {
        // Binding to port 0 obtains a free port, and leaving the block closes the socket, so the
        // number is left without a receiver.
        asio::ip::udp::socket gone(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
        port = gone.local_endpoint().port();
    }
    auto sender = CursorDatagramSender::create(
        io.context(), io.makeQueue("app.quorvel.cursor.sender"), "127.0.0.1", port,
        ConnectionPolicy::automatic, std::nullopt, channel());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::error_code> errors;
    std::uint64_t completed = 0;
    sender->onError = [&](std::error_code error) {
        std::lock_guard lock(mutex);
        errors.push_back(error);
        changed.notify_all();
    };
    sender->start();
    // The kernel learns of the closed port from the first datagram's answer;
    // a later send reports it.
    for (std::uint64_t i = 1; i <= 50; ++i) {
        sender->send(at(i));
        ASSERT_TRUE(waitFor(mutex, changed, [&] {
            // Sent records and reported errors together stand for finished sends: two sent and one
            // error satisfy the wait for i = 3. Waiting for each keeps a record from being
            // replaced before it is tried.
            completed = sender->sentRecordCount() + errors.size();
            return completed >= i;
        }));
        std::lock_guard lock(mutex);
        if (!errors.empty()) break;
    }
    std::lock_guard lock(mutex);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], std::make_error_code(std::errc::connection_refused));
    sender->stop();
}

TEST(FramedCursorSender, RecordsGoBackToBackWithNoFraming) {
    IoRuntime io(1);
    asio::local::stream_protocol::socket hostEnd(io.context());
    asio::local::stream_protocol::socket receiverEnd(io.context());
    asio::local::connect_pair(hostEnd, receiverEnd);
    auto sender = FramedCursorSender::create(io.makeQueue("app.quorvel.cursor.usb.sender"),
                                             makeSocketFramedVideoConnection(std::move(hostEnd)),
                                             channel(), true);
    sender->start();
    constexpr int n = 12;
    // Twelve records of 44 bytes make 528, with no room for a length or separator.
    Bytes wire(44 * n);
    for (int i = 0; i < n; ++i) {
        sender->send(at(static_cast<std::uint64_t>(i)));
        // Reading a whole record before the next send keeps it from being replaced while waiting.
        // Record 3 fills bytes 132 to 175.
        asio::read(receiverEnd, asio::buffer(wire.data() + 44 * i, 44));
    }
    for (int i = 0; i < n; ++i) {
        // Cutting at multiples of 44 works because nothing stands between records; one extra byte
        // would shift all that follow and they would not open.
        const auto opened = channel().open(ByteView(wire.data() + 44 * i, 44));
        ASSERT_TRUE(std::holds_alternative<CursorPacket>(opened)) << i;
        EXPECT_EQ(std::get<CursorPacket>(opened).sequence, static_cast<std::uint64_t>(i));
    }
    sender->stop();
    std::array<std::uint8_t, 1> more{};
    std::error_code end;
    // The error_code overload returns the end of the stream as a value instead of throwing. A
    // stray byte would satisfy the read and leave the error clear.
    asio::read(receiverEnd, asio::buffer(more), end);
    EXPECT_TRUE(end);  // nothing but the records, then the end
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
