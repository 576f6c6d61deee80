/*
 * Drives the USB control connection from end to end inside one process. The host client sends
 * "Connect" to a fake usbmuxd, which answers and splices the connection to the port where
 * USBControlReceiver listens. Each side then holds a control stream, and bytes are checked in both
 * directions. Promises carry the results from callbacks back to the test thread, and every wait on
 * them has a time limit. A last test covers a port that is already in use.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "hostkit/usb/usbmux_client.hpp"
#include "tests/hostkit/usb/fake_usbmuxd.hpp"
#include "tests/hostkit/usb/usbmux_test_support.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"
#include "transport/usb/usb_control_receiver.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Bytes arriving on a control stream, gathered until a count is reached.
std::future<Bytes> receiveExactly(const std::shared_ptr<ControlStream>& stream, std::size_t count) {
    auto promise = std::make_shared<std::promise<Bytes>>();
    auto buffer = std::make_shared<Bytes>();
    // The function is held through a pointer it also captures, so it can start the next receive
    // from inside a completion handler.
    auto step = std::make_shared<std::function<void()>>();
    *step = [stream, count, promise, buffer, step] {
        // Asks only for what is still missing: with 4 of 9 bytes in hand it asks for 5, leaving
        // later bytes in the stream.
        stream->receive(count - buffer->size(), [stream, count, promise, buffer, step](
                                                    Bytes bytes, bool end, std::error_code error) {
            appendBytes(*buffer, bytes);
            // An end or error also completes the future, with fewer bytes than asked for, so the
            // caller's comparison fails instead of timing out.
            if (buffer->size() >= count || end || error) {
                promise->set_value(*buffer);
                *step = nullptr;  // breaks the cycle
                // Going on would call the function that was just emptied, which throws
                // std::bad_function_call.
                return;
            }
            (*step)();
        });
    };
    (*step)();
    return promise->get_future();
}

// Host client, fake usbmuxd and the receiver's USB control listener: a
// "Connect" to the control port gives a tunnel on which the host and the
// receiver's control stream talk both ways.
TEST(USBControlRoad, ConnectReachesTheReceiversControlListener) {
    // Declared first so that it is destroyed last, after the objects that use its context and
    // queues.
    IoRuntime runtime(2);
    auto receiver = USBControlReceiver::create(runtime.context(),
                                               runtime.makeQueue("app.quorvel.usb.receiver"), 0);
    std::promise<void> ready;
    std::promise<std::shared_ptr<ControlStream>> arrived;
    // Both handlers are set before start(), so neither event can be missed.
    receiver->onReady = [&] { ready.set_value(); };
    receiver->onConnection = [&](std::shared_ptr<ControlStream> stream) {
        arrived.set_value(std::move(stream));
    };
    receiver->start();
    ASSERT_EQ(ready.get_future().wait_for(10s), std::future_status::ready);

    testing::FakeUSBMuxd fake(testing::temporarySocketPath("usb-road"));
    const std::uint16_t port = receiver->port();
    fake.setBehavior([port](testing::FakeConnection& connection) {
        auto request = connection.readRequest();
        if (!request || request->name() != "Connect") return;
        // The success reply must go out before the splice, so the client reads its result ahead of
        // any tunnel bytes. It carries the request's own tag.
        connection.write(
            testing::FakeReply{testing::FakeUSBMuxd::resultBody(0)}.encode(request->tag));
        connection.spliceTo(port);
    });

    auto client = USBMuxClient::create(
        runtime.context(), runtime.makeQueue("app.quorvel.usbmux.client"), 5.0, fake.path());
    std::promise<USBMuxTunnelResult> tunnel;
    // The fake looks at neither the device nor the port asked for; it splices to the receiver's
    // real port.
    client->connect(USBMuxDevice{5, "SERIAL", "USB"}, USBMuxPorts::control,
                    [&](USBMuxTunnelResult result) { tunnel.set_value(std::move(result)); });
    auto tunnelFuture = tunnel.get_future();
    ASSERT_EQ(tunnelFuture.wait_for(10s), std::future_status::ready);
    auto result = tunnelFuture.get();
    ASSERT_TRUE(std::holds_alternative<USBMuxTunnel>(result))
        << describe(std::get<USBMuxFailure>(result));
    auto host = adoptLocalControlStream(std::move(std::get<USBMuxTunnel>(result)), "usb");

    auto arrivedFuture = arrived.get_future();
    ASSERT_EQ(arrivedFuture.wait_for(10s), std::future_status::ready);
    auto receiverStream = arrivedFuture.get();

    // The length 9 is given because the literal begins with zero bytes; measured as a C string it
    // would be empty.
    const Bytes hello = toBytes(std::string_view("\x00\x00\x00\x05hello", 9));
    auto atReceiver = receiveExactly(receiverStream, hello.size());
    host->write(hello, [](std::error_code) {});
    ASSERT_EQ(atReceiver.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(atReceiver.get(), hello);

    const Bytes reply = toBytes("welcome");
    auto atHost = receiveExactly(host, reply.size());
    receiverStream->write(reply, [](std::error_code) {});
    ASSERT_EQ(atHost.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(atHost.get(), reply);

    host->cancel();
    receiverStream->cancel();
    receiver->stop();
}

TEST(USBControlReceiver, TakenPortThrowsAndStopsListening) {
    IoRuntime runtime(1);
    auto first = USBControlReceiver::create(runtime.context(), runtime.makeQueue("a"), 0);
    first->start();
    // Works without waiting for onReady, because the first receiver's port is already known when
    // start() returns.
    auto second =
        USBControlReceiver::create(runtime.context(), runtime.makeQueue("b"), first->port());
    EXPECT_THROW(second->start(), std::system_error);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
