/*
 * Tests the usbmux client over a real local socket against a simulated daemon whose behaviour each
 * test sets. The client gets a task runner with a hand-moved clock, so its timeout fires only when
 * a test advances the time. Requests go out, the loop is pumped until the callback has stored a
 * result, and the result is compared with the devices, tunnel or error expected. Two tests at the
 * end need no daemon: they check plain values and the 16-byte message header directly.
 */
#include "hostkit/usb/usbmux_client.hpp"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cmath>
#include <limits>

#include "tests/hostkit/usb/fake_usbmuxd.hpp"
#include "tests/hostkit/usb/usbmux_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeReply;
using testing::FakeUSBMuxd;

// Gives a pointer into failure, valid as long as failure lives, or null when it holds another kind
// of error such as a PropertyListError.
const USBMuxError* usbMuxError(const USBMuxFailure& failure) {
    return std::get_if<USBMuxError>(&failure);
}

// Members are destroyed in reverse order: the client goes first, then the daemon, then the loop
// whose io context the client was created with.
class USBMuxClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = USBMuxClient::create(loop_.io, loop_.runner, 5.0, fake_.path());
    }

    // Makes one list request and returns its result, and also checks that the callback ran exactly
    // once. It never moves the clock, so a request that gets no answer can't end by timeout here.
    USBMuxDeviceListResult listDevices() {
        std::optional<USBMuxDeviceListResult> result;
        int calls = 0;
        client_->listDevices([&](USBMuxDeviceListResult r) {
            ++calls;
            result = std::move(r);
        });
        EXPECT_TRUE(loop_.pumpUntil([&] { return result.has_value(); }));
        // Runs what is still pending after the first callback, so that a second one would be
        // counted.
        loop_.settle();
        EXPECT_EQ(calls, 1);
        // If nothing arrived, the check above has already failed the test; the substitute error
        // just spares the callers an empty optional.
        return result ? std::move(*result)
                      : USBMuxDeviceListResult{USBMuxFailure{USBMuxError::invalidResponse()}};
    }

    // Returns nothing both for a successful result and for a failure that is not a USBMuxError, so
    // comparing it with a case also rules out those two.
    static std::optional<USBMuxErrorCase> errorCaseOf(const USBMuxDeviceListResult& result) {
        if (auto* failure = std::get_if<USBMuxFailure>(&result)) {
            if (auto* error = usbMuxError(*failure)) return error->errorCase();
        }
        return std::nullopt;
    }

    testing::IoAndManualRunner loop_;
    // The test's name is part of the socket path, so tests don't meet on one socket.
    FakeUSBMuxd fake_{testing::temporarySocketPath(
        std::string("usbmux-") + ::testing::UnitTest::GetInstance()->current_test_info()->name())};
    std::shared_ptr<USBMuxClient> client_;
};

TEST_F(USBMuxClientTest, ListDevicesSendsTheRequestAndKeepsUsableEntries) {
    // The handler and the test body both use seen, and the handler does not run as part of the
    // body, so the mutex guards each access.
    std::mutex mutex;
    std::optional<testing::FakeRequest> seen;
    fake_.setBehavior([&](FakeConnection& connection) {
        auto request = connection.readRequest();
        if (!request) return;
        {
            std::lock_guard lock(mutex);
            seen = request;
        }
        // Only 7 and 9 should come through. Entry 8 is on the network, and 0x100000007 doesn't fit
        // in 32 bits: cut down to them it would become 7 and collide with the first device.
        FakeReply reply{FakeUSBMuxd::deviceListBody({
            {7, "00008030-001A2B3C4D5E6F70", "USB"},
            {8, "SERIAL-NET", "Network"},
            {0x1'0000'0007ULL, "WRAPS-ONTO-7", "USB"},
            {9, "ABC", "USB"},
        })};
        // An entry without a connection type, and one whose id is a real.
        auto& list = std::get<PlistValue::Dictionary>(reply.body.value)[0].second;
        // The first entry of the body is the device list. These two are added by hand because
        // deviceListBody takes an id, a serial and a connection type for each device.
        auto& array = std::get<PlistValue::Array>(list.value);
        array.push_back(PlistValue{PlistValue::Dictionary{
            {"DeviceID", PlistValue{PlistValue::Integer{10}}},
            {"Properties",
             PlistValue{PlistValue::Dictionary{{"SerialNumber", PlistValue{std::string("X")}}}}}}});
        array.push_back(PlistValue{PlistValue::Dictionary{
            {"DeviceID", PlistValue{11.0}},
            {"Properties", PlistValue{PlistValue::Dictionary{
                               {"SerialNumber", PlistValue{std::string("Y")}},
                               {"ConnectionType", PlistValue{std::string("USB")}}}}}}});
        connection.write(reply.encode(request->tag));
    });

    auto result = listDevices();
    ASSERT_TRUE(std::holds_alternative<std::vector<USBMuxDevice>>(result))
        << describe(std::get<USBMuxFailure>(result));
    EXPECT_EQ(
        std::get<std::vector<USBMuxDevice>>(result),
        (std::vector<USBMuxDevice>{{7, "00008030-001A2B3C4D5E6F70", "USB"}, {9, "ABC", "USB"}}));

    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->tag, 0u);
    EXPECT_EQ(seen->version, 1u);
    EXPECT_EQ(seen->messageType, 8u);
    // The whole body is compared with what the client builds; the checks below pin single fields
    // to literal values, so a change in the builder is noticed too.
    EXPECT_EQ(seen->body, USBMuxClient::listDevicesRequest());
    EXPECT_EQ(*seen->body.find("BundleID")->string(), "app.quorvel.host");
    EXPECT_EQ(*seen->body.find("ClientVersionString")->string(), "Quorvel 0.1");
    EXPECT_EQ(*seen->body.find("ProgName")->string(), "Quorvel");
    EXPECT_EQ(seen->body.find("kLibUSBMuxVersion")->integer()->value, 3u);
    EXPECT_EQ(seen->name(), "ListDevices");
}

TEST_F(USBMuxClientTest, EachRequestUsesItsOwnConnectionAndTag) {
    std::mutex mutex;
    std::vector<std::uint32_t> tags;
    fake_.setBehavior([&](FakeConnection& connection) {
        auto request = connection.readRequest();
        if (!request) return;
        {
            std::lock_guard lock(mutex);
            tags.push_back(request->tag);
        }
        // Answers with the tag just read, since a reply under another tag is refused.
        connection.write(FakeReply{FakeUSBMuxd::deviceListBody({})}.encode(request->tag));
    });
    for (int i = 0; i < 3; ++i) {
        auto result = listDevices();
        ASSERT_TRUE(std::holds_alternative<std::vector<USBMuxDevice>>(result));
        EXPECT_TRUE(std::get<std::vector<USBMuxDevice>>(result).empty());
    }
    // The handler reads one request per connection, so three connections and three recorded tags
    // show that no list call reused an earlier connection.
    EXPECT_EQ(fake_.connectionCount(), 3u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(tags.size(), 3u);
}

// Sends one broken reply per row and checks the kind of failure. A bad header, a bad shape or an
// early end is an invalidResponse; a body that can't be parsed as a property list is a
// PropertyListError.
TEST_F(USBMuxClientTest, BadRepliesAreRefusedWithTheirErrors) {
    enum class Expect { invalidResponse, propertyListError };
    const PlistValue emptyList = FakeUSBMuxd::deviceListBody({});
    struct Case {
        const char* what;
        std::function<void(FakeConnection&, std::uint32_t tag)> reply;
        Expect expected;
    };
    // Captures the reply by value, so each row keeps its own copy, and encodes it only when the
    // request's tag is known.
    auto frame = [](FakeReply reply) {
        return [reply](FakeConnection& c, std::uint32_t tag) { c.write(reply.encode(tag)); };
    };
    // The variants start as copies of this good reply and spoil one thing each, so a refusal can
    // be put down to that one thing.
    FakeReply valid{emptyList};
    FakeReply wrongTag = valid;
    wrongTag.tag = 0xDEADBEEF;
    FakeReply wrongVersion = valid;
    wrongVersion.version = 2;
    FakeReply wrongType = valid;
    wrongType.messageType = 7;
    FakeReply tooShort = valid;
    // The length counts the 16 header bytes too, so 15 can't be right even for an empty body.
    tooShort.totalLength = 15;
    FakeReply tooLong = valid;
    // One byte above the largest length; LargestMessageIsAccepted covers the limit itself.
    tooLong.totalLength = 4 * 1024 * 1024 + 1;
    FakeReply noBody = valid;
    // 16 is a valid length with nothing after the header. The header passes, and the empty body
    // then fails as a property list.
    noBody.totalLength = 16;
    noBody.rawBody = "";
    FakeReply notPlist = valid;
    notPlist.rawBody = "{\"DeviceList\": []}";
    // This one and the next three parse without error but lack a DeviceList array of dictionaries,
    // so they fail one step later than the bodies above.
    FakeReply arrayRoot{PlistValue{PlistValue::Array{}}};
    FakeReply noDeviceList{PlistValue{PlistValue::Dictionary{}}};
    FakeReply listOfStrings{PlistValue{PlistValue::Dictionary{
        {"DeviceList", PlistValue{PlistValue::Array{PlistValue{std::string("x")}}}}}}};
    FakeReply listNotArray{
        PlistValue{PlistValue::Dictionary{{"DeviceList", PlistValue{std::string("x")}}}}};
    FakeReply deep = valid;
    deep.rawBody = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + std::string(5000, ' ');
    // Opening and closing tags match, so the nesting depth is what the parser has to object to,
    // not a broken document.
    for (int i = 0; i < 2000; ++i) deep.rawBody->append("<array>");
    for (int i = 0; i < 2000; ++i) deep.rawBody->append("</array>");
    deep.rawBody->append("</plist>");

    const Case cases[] = {
        {"wrong tag", frame(wrongTag), Expect::invalidResponse},
        {"wrong version", frame(wrongVersion), Expect::invalidResponse},
        {"wrong message type", frame(wrongType), Expect::invalidResponse},
        {"length below 16", frame(tooShort), Expect::invalidResponse},
        {"length above 4 MiB", frame(tooLong), Expect::invalidResponse},
        {"no body", frame(noBody), Expect::propertyListError},
        {"body not a property list", frame(notPlist), Expect::propertyListError},
        {"root not a dictionary", frame(arrayRoot), Expect::invalidResponse},
        {"no DeviceList", frame(noDeviceList), Expect::invalidResponse},
        {"DeviceList of strings", frame(listOfStrings), Expect::invalidResponse},
        {"DeviceList not an array", frame(listNotArray), Expect::invalidResponse},
        {"nested 2000 deep", frame(deep), Expect::propertyListError},
        {"stream ends inside the header",
         [](FakeConnection& c, std::uint32_t tag) {
             auto bytes = FakeReply{FakeUSBMuxd::deviceListBody({})}.encode(tag);
             // Ten bytes end inside the 16-byte header, so the length is known but the tag is not.
             bytes.resize(10);
             c.write(bytes);
         },
         Expect::invalidResponse},
        {"stream ends inside the body",
         [](FakeConnection& c, std::uint32_t tag) {
             auto bytes = FakeReply{FakeUSBMuxd::deviceListBody({})}.encode(tag);
             // The header still announces the full length, so the client waits for five bytes that
             // never come and has to treat the end of the stream as the failure.
             bytes.resize(bytes.size() - 5);
             c.write(bytes);
         },
         Expect::invalidResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the previous row's behaviour; the client stays the same, so a bad reply must
        // not spoil the request after it.
        fake_.setBehavior([&c](FakeConnection& connection) {
            if (auto request = connection.readRequest()) c.reply(connection, request->tag);
        });
        auto result = listDevices();
        ASSERT_TRUE(std::holds_alternative<USBMuxFailure>(result));
        const auto& failure = std::get<USBMuxFailure>(result);
        if (c.expected == Expect::invalidResponse) {
            // The clock stands still in this test, so the failure can't be a timeout in disguise.
            EXPECT_EQ(errorCaseOf(result), USBMuxErrorCase::invalidResponse) << describe(failure);
        } else {
            EXPECT_TRUE(std::holds_alternative<PropertyListError>(failure)) << describe(failure);
        }
    }
}

TEST_F(USBMuxClientTest, SplitRepliesAreReadWhole) {
    fake_.setBehavior([](FakeConnection& connection) {
        auto request = connection.readRequest();
        if (!request) return;
        auto bytes =
            FakeReply{FakeUSBMuxd::deviceListBody({{3, "SERIAL", "USB"}})}.encode(request->tag);
        // 3 + 13 bytes make up the header, so the first piece ends inside the 4-byte length field
        // and later ones split the body. A client that took one read for a whole message would
        // fail here.
        connection.writeInPieces(bytes, {3, 13, 20, 1});
    });
    auto result = listDevices();
    ASSERT_TRUE(std::holds_alternative<std::vector<USBMuxDevice>>(result));
    EXPECT_EQ(std::get<std::vector<USBMuxDevice>>(result).size(), 1u);
}

TEST_F(USBMuxClientTest, LargestMessageIsAccepted) {
    fake_.setBehavior([](FakeConnection& connection) {
        auto request = connection.readRequest();
        if (!request) return;
        PlistValue body = FakeUSBMuxd::deviceListBody({{3, "SERIAL", "USB"}});
        auto& entries = std::get<PlistValue::Dictionary>(body.value);
        entries.emplace_back("Padding", PlistValue{std::string()});
        // Measured with the padding still empty. Each added 'a' is one byte and needs no escaping,
        // so filling up with maximumBodyLength - base brings the body to exactly the maximum.
        const std::size_t base = serializePropertyList(body)->size();
        entries.back().second = PlistValue{std::string(USBMuxWire::maximumBodyLength - base, 'a')};
        FakeReply reply{body};
        auto bytes = reply.encode(request->tag);
        // 4,194,288 body bytes plus the 16-byte header make 4 MiB. If the sum is off, the handler
        // returns without a reply.
        ASSERT_EQ(bytes.size(), 4u * 1024 * 1024);
        connection.write(bytes);
    });
    auto result = listDevices();
    ASSERT_TRUE(std::holds_alternative<std::vector<USBMuxDevice>>(result))
        << describe(std::get<USBMuxFailure>(result));
}

TEST_F(USBMuxClientTest, StalledReplyTimesOutOnceAfterFiveSeconds) {
    fake_.setBehavior([](FakeConnection& connection) {
        connection.readRequest();
        connection.stall();
    });
    // The listDevices helper would pump for a result that comes only after the clock has moved, so
    // the request is made directly here.
    int calls = 0;
    std::optional<USBMuxDeviceListResult> result;
    client_->listDevices([&](USBMuxDeviceListResult r) {
        ++calls;
        result = std::move(r);
    });
    // Waits until the daemon has accepted the connection, so the timeout is tested on a reply that
    // stalls and not on a connection still being made.
    ASSERT_TRUE(loop_.pumpUntil([&] { return fake_.connectionCount() == 1; }));
    loop_.settle();
    // One millisecond short of the 5 seconds set in SetUp, nothing may have happened yet; the next
    // millisecond must end the request.
    loop_.runner->advance(4999ms);
    loop_.settle();
    EXPECT_EQ(calls, 0);
    loop_.runner->advance(1ms);
    loop_.settle();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(errorCaseOf(*result), USBMuxErrorCase::requestTimedOut);
    // The connection was closed by the timeout; its end changes nothing.
    ASSERT_TRUE(loop_.pumpUntil([&] { return fake_.openConnections() == 0; }));
    // Neither the closed connection nor another ten seconds may call the callback a second time.
    loop_.runner->advance(10s);
    loop_.settle();
    EXPECT_EQ(calls, 1);
}

TEST_F(USBMuxClientTest, NoDaemonIsAConnectionFailure) {
    // Uses a path where no daemon listens, so connecting itself fails and no reply is involved.
    auto client = USBMuxClient::create(loop_.io, loop_.runner, 5.0,
                                       testing::temporarySocketPath("absent-usbmuxd"));
    std::optional<USBMuxDeviceListResult> result;
    client->listDevices([&](USBMuxDeviceListResult r) { result = std::move(r); });
    ASSERT_TRUE(loop_.pumpUntil([&] { return result.has_value(); }));
    ASSERT_EQ(errorCaseOf(*result), USBMuxErrorCase::connectionFailed);
    // rfind with position 0 finds the text only at the very start, which leaves the system's own
    // wording after the prefix unchecked.
    EXPECT_EQ(std::get<USBMuxError>(std::get<USBMuxFailure>(*result))
                  .description()
                  .rfind("USB 연결 실패: ", 0),
              0u);
}

TEST_F(USBMuxClientTest, ConnectHandsOverATunnelToTheDevicePort) {
    testing::LoopbackEchoServer echo;
    std::mutex mutex;
    std::optional<testing::FakeRequest> seen;
    fake_.setBehavior([&](FakeConnection& connection) {
        auto request = connection.readRequest();
        if (!request) return;
        {
            std::lock_guard lock(mutex);
            seen = request;
        }
        // Number 0 accepts the connection. From then on the socket carries plain bytes, which
        // spliceTo passes to and from the echo server.
        connection.write(FakeReply{FakeUSBMuxd::resultBody(0)}.encode(request->tag));
        connection.spliceTo(echo.port());
    });
    std::optional<USBMuxTunnelResult> result;
    client_->connect(USBMuxDevice{42, "SERIAL", "USB"}, USBMuxPorts::control,
                     [&](USBMuxTunnelResult r) { result = std::move(r); });
    ASSERT_TRUE(loop_.pumpUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<USBMuxTunnel>(*result))
        << describe(std::get<USBMuxFailure>(*result));
    auto& tunnel = std::get<USBMuxTunnel>(*result);
    const std::string ping = "hello over the tunnel";
    // These are blocking calls made without pumping the loop: once handed over, the tunnel is an
    // ordinary socket that the caller owns.
    asio::write(tunnel, asio::buffer(ping));
    std::string echoed(ping.size(), '\0');
    asio::read(tunnel, asio::buffer(echoed));
    EXPECT_EQ(echoed, ping);
    // Closing lets the echo thread see the end of its stream; the echo server's destructor joins
    // that thread and would otherwise keep waiting.
    tunnel.close();

    std::lock_guard lock(mutex);
    EXPECT_EQ(seen->name(), "Connect");
    EXPECT_EQ(seen->body.find("DeviceID")->integer()->value, 42u);
    // The port goes out with its two bytes swapped: 51347 is 0xC893, and 0x93C8 is 37832.
    EXPECT_EQ(seen->body.find("PortNumber")->integer()->value, 37832u);
}

TEST_F(USBMuxClientTest, ConnectResultCodes) {
    struct Case {
        const char* what;
        PlistValue body;
        std::uint64_t code;
    } const cases[] = {
        {"refused with 3", FakeUSBMuxd::resultBody(3), 3},
        {"no Number", PlistValue{PlistValue::Dictionary{}}, kUSBMuxMissingResultCode},
        {"Number a real 0.0", PlistValue{PlistValue::Dictionary{{"Number", PlistValue{0.0}}}},
         kUSBMuxMissingResultCode},
        {"Number a string",
         PlistValue{PlistValue::Dictionary{{"Number", PlistValue{std::string("0")}}}},
         kUSBMuxMissingResultCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The connection is refused whatever port is asked for, since the reply is fixed by the
        // row.
        fake_.setBehavior(FakeUSBMuxd::replying(FakeReply{c.body}));
        std::optional<USBMuxTunnelResult> result;
        client_->connect(USBMuxDevice{1, "S", "USB"}, USBMuxPorts::cursor,
                         [&](USBMuxTunnelResult r) { result = std::move(r); });
        ASSERT_TRUE(loop_.pumpUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(std::holds_alternative<USBMuxFailure>(*result));
        const auto* error = usbMuxError(std::get<USBMuxFailure>(*result));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), USBMuxErrorCase::deviceRejected);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->description(),
                  "USB 기기가 연결을 거부했습니다. 코드: " + std::to_string(c.code));
    }
}

TEST(USBMuxClientValues, TimeoutPortsAndNames) {
    asio::io_context io;
    auto runner = std::make_shared<ManualTaskRunner>();
    // A timeout that is zero, negative, not a number or infinite is replaced by 5 seconds, so a
    // request can't expire at once or wait for ever.
    for (double timeout : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(USBMuxClient::create(io, runner, timeout)->requestTimeoutSeconds(), 5.0);
    }
    EXPECT_EQ(USBMuxClient::create(io, runner, 2.5)->requestTimeoutSeconds(), 2.5);
    EXPECT_EQ(USBMuxClient::create(io, runner)->socketPath(), "/var/run/usbmuxd");
    // Swapping the bytes again: 51347 is 0xC893 and becomes 0x93C8, 37832; 51351 is 0xC897 and
    // becomes 0x97C8, 38856.
    EXPECT_EQ(USBMuxClient::wirePortNumber(51347), 37832);
    EXPECT_EQ(USBMuxClient::wirePortNumber(51351), 38856);
    // The name ends in the last six characters of the serial number; a shorter serial such as ABC
    // is shown whole.
    EXPECT_EQ((USBMuxDevice{1, "00008030-001A2B3C4D5E6F70", "USB"}.displayName()),
              "iPhone / iPad \u00b7 5E6F70");
    EXPECT_EQ((USBMuxDevice{1, "ABC", "USB"}.displayName()), "iPhone / iPad \u00b7 ABC");
    // Six user-perceived characters, one of them "e" with a combining accent.
    EXPECT_EQ((USBMuxDevice{1, "XXe\u0301ABCDE", "USB"}.displayName()),
              "iPhone / iPad \u00b7 e\u0301ABCDE");
}

TEST(USBMuxWireHeader, Checks) {
    // Builds a header from the four fields, each 4 bytes little-endian, with the test's own
    // putLE32, so an error in the client's encoder can't hide in the expected bytes.
    auto header = [](std::uint32_t total, std::uint32_t version, std::uint32_t type,
                     std::uint32_t tag) {
        Bytes bytes(16);
        testing::putLE32(bytes.data(), total);
        testing::putLE32(bytes.data() + 4, version);
        testing::putLE32(bytes.data() + 8, type);
        testing::putLE32(bytes.data() + 12, tag);
        return bytes;
    };
    using Case = USBMuxHeaderError::Case;
    // std::get throws if the header was accepted after all, which fails the test as well.
    auto errorOf = [](const auto& result) { return std::get<USBMuxHeaderError>(result).errorCase; };
    // A good header yields the body length: 4194304 - 16 = 4194288. One byte more is refused in
    // the next check, and so is a total of 0, which is below the header's own size.
    EXPECT_EQ(std::get<std::uint32_t>(decodeUSBMuxReplyHeader(header(4194304, 1, 8, 5), 5)),
              4194288u);
    EXPECT_EQ(errorOf(decodeUSBMuxReplyHeader(header(4194305, 1, 8, 5), 5)),
              Case::invalidPacketLength);
    EXPECT_EQ(errorOf(decodeUSBMuxReplyHeader(header(0, 1, 8, 5), 5)), Case::invalidPacketLength);
    EXPECT_EQ(errorOf(decodeUSBMuxReplyHeader(header(20, 2, 8, 5), 5)), Case::unsupportedVersion);
    EXPECT_EQ(errorOf(decodeUSBMuxReplyHeader(header(20, 1, 1, 5), 5)),
              Case::unexpectedMessageType);
    // The error carries the tag received, 6, and then the tag expected, 5.
    EXPECT_EQ(std::get<USBMuxHeaderError>(decodeUSBMuxReplyHeader(header(20, 1, 8, 6), 5)),
              (USBMuxHeaderError{Case::unexpectedTag, 6, 5}));
    EXPECT_EQ(errorOf(decodeUSBMuxReplyHeader(Bytes(15), 5)), Case::invalidHeaderLength);
    // encodeHeader takes the body length and adds the header's 16 bytes, so 100 becomes 116. The
    // four bytes of the tag all differ, so a wrong byte order would show.
    const auto encoded = USBMuxWire::encodeHeader(100, 0x01020304);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), header(116, 1, 8, 0x01020304));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
