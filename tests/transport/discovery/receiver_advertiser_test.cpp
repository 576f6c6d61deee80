/*
 * Drives the receiver advertiser with an in-process discovery service, while its listener and the
 * test's client use real TCP sockets on this machine. Queued work runs when a test pumps the
 * manual runner, so a test calls start, stop or updateService, runs until idle and then compares
 * states and published services. Incoming connections also need the io context to be pumped. The
 * last test adds a browser on the same discovery object, to follow a tag from one end to the
 * other.
 */
#include "transport/discovery/receiver_advertiser.hpp"

#include <gtest/gtest.h>

#include <asio/connect.hpp>

#include "core/support/unicode_text.hpp"
#include "hostkit/discovery/in_process_service_discovery.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "tests/hostkit/usb/usbmux_test_support.hpp"
#include "transport/discovery/discovery_txt_record.hpp"
#include "transport/discovery/receiver_browser.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The callbacks installed by make append to states_ and accepted_, so a test with two advertisers
// sees the events of both mixed in one list.
class ReceiverAdvertiserTest : public ::testing::Test {
protected:
    // The advertiser gets no QR answer, and port 0 lets the system choose a free port, so tests
    // read the real one from boundPort. The callbacks capture the fixture and must not be called
    // after it is gone.
    std::shared_ptr<ReceiverAdvertiser> make(std::string name, ConnectionPolicy policy,
                                             std::optional<Bytes> tag = std::nullopt) {
        auto advertiser =
            ReceiverAdvertiser::create(loop_.io, loop_.runner, discovery_, interfaces_,
                                       std::move(name), policy, std::nullopt, std::move(tag), 0);
        advertiser->onStateChange = [this](const DiscoveryState& state) {
            states_.push_back(state);
        };
        advertiser->onConnection = [this](asio::ip::tcp::socket socket) {
            accepted_.push_back(std::move(socket));
        };
        return advertiser;
    }

    // True means that something is listening on the port. The system completes the connection by
    // itself, so this succeeds before the advertiser has accepted it. The client socket closes on
    // return.
    bool connectTo(std::uint16_t port) {
        asio::ip::tcp::socket client(loop_.io);
        std::error_code error;
        client.connect({asio::ip::make_address("127.0.0.1"), port}, error);
        return !error;
    }

    // Declared first and so destroyed last: the sockets in accepted_ belong to its io context and
    // have to be gone before it.
    testing::IoAndManualRunner loop_;
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces_ =
        std::make_shared<LinuxNetworkInterfaceCatalog>();
    std::shared_ptr<InProcessServiceDiscovery> discovery_ =
        std::make_shared<InProcessServiceDiscovery>();
    std::vector<DiscoveryState> states_;
    std::vector<asio::ip::tcp::socket> accepted_;
};

TEST_F(ReceiverAdvertiserTest, UsbOnlyAdvertisesNothing) {
    auto advertiser = make("Pad", ConnectionPolicy::usbOnly);
    advertiser->start();
    loop_.runner->runUntilIdle();
    // Starting under this policy goes straight to stopped, without a waiting state, and the port
    // of 0 below shows that no listener was opened.
    EXPECT_EQ(states_, (std::vector<DiscoveryState>{DiscoveryState::stopped()}));
    EXPECT_TRUE(discovery_->publishedServices().empty());
    EXPECT_EQ(advertiser->boundPort(), 0);
}

TEST_F(ReceiverAdvertiserTest, AdvertisesTheListenerAndHandsOverConnections) {
    auto advertiser = make("Pad", ConnectionPolicy::automatic);
    advertiser->start();
    loop_.runner->runUntilIdle();
    EXPECT_EQ(states_,
              (std::vector<DiscoveryState>{DiscoveryState::waiting(), DiscoveryState::ready()}));
    const auto published = discovery_->publishedServices();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "Pad");
    EXPECT_EQ(published[0].type, "_quorvel._tcp");
    // The service must name the port that was really bound, not the 0 that was asked for.
    EXPECT_EQ(published[0].port, advertiser->boundPort());
    EXPECT_EQ(published[0].txtRecord, std::nullopt);  // neither QR answer nor tag

    ASSERT_TRUE(connectTo(advertiser->boundPort()));
    // The connection already exists for the client; pumping lets the pending accept finish and
    // hand the socket to onConnection.
    ASSERT_TRUE(loop_.pumpUntil([&] { return accepted_.size() == 1; }));

    advertiser->stop();
    loop_.runner->runUntilIdle();
    EXPECT_EQ(states_.back(), DiscoveryState::stopped());
    EXPECT_TRUE(discovery_->publishedServices().empty());
    EXPECT_FALSE(connectTo(advertiser->boundPort()));
}

TEST_F(ReceiverAdvertiserTest, ServiceDescriptions) {
    // A tag of the wrong length is dropped, but the record is then present and empty. With neither
    // answer nor tag, as in the test above, there is no record at all.
    EXPECT_EQ(ReceiverAdvertiser::makeService("Pad", std::nullopt, Bytes(5, 1), 1).txtRecord,
              TxtRecord{});
    const auto tagged = ReceiverAdvertiser::makeService("Pad", std::nullopt, Bytes(16, 1), 1);
    ASSERT_TRUE(tagged.txtRecord);
    EXPECT_EQ(parseTrustedDiscoveryTag(*tagged.txtRecord), Bytes(16, 1));

    // 70 bytes of three-byte characters: cut to 63 at a character boundary.
    std::string name;
    // 23 characters of 3 bytes make 69, and the "a" below makes 70. The limit of 63 falls exactly
    // after the 21st character.
    for (int i = 0; i < 23; ++i) name += "\uD55C";  // 한
    name += "a";
    const std::string cut = ReceiverAdvertiser::truncatedServiceName(name);
    EXPECT_EQ(cut.size(), 63u);
    EXPECT_TRUE(isValidUTF8(cut));
    std::string twoByte(40, '\0');
    twoByte.clear();
    for (int i = 0; i < 40; ++i) twoByte += "\u00e9";  // 80 bytes
    // Byte 63 would split the 32nd two-byte character, so the cut moves back to 31 characters,
    // which is 62 bytes.
    EXPECT_EQ(ReceiverAdvertiser::truncatedServiceName(twoByte).size(), 62u);
    EXPECT_EQ(ReceiverAdvertiser::truncatedServiceName("short"), "short");
}

TEST_F(ReceiverAdvertiserTest, UpdatedValuesAreAdvertisedAndKeptForTheNextStart) {
    auto advertiser = make("Pad", ConnectionPolicy::automatic, Bytes(16, 7));
    advertiser->start();
    loop_.runner->runUntilIdle();
    QRPairingAdvertisement answer;
    answer.formatVersion = 1;
    answer.protocolVersion = 33;
    answer.invitationID = Uuid::random();
    answer.receiverBinding = Bytes(32, 1);
    answer.expiresAtSeconds = 1'900'000'000;
    answer.authenticationTag = Bytes(32, 2);
    // An update passes a name and an answer but no tag; the tag given at creation has to stay in
    // the record.
    advertiser->updateService("Pad (living room)", answer);
    loop_.runner->runUntilIdle();
    auto published = discovery_->publishedServices();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "Pad (living room)");
    EXPECT_EQ(parseQRPairingAdvertisement(*published[0].txtRecord), answer);
    EXPECT_EQ(parseTrustedDiscoveryTag(*published[0].txtRecord), Bytes(16, 7));

    // The runner is not pumped between stop and start, so what is left of the stop must not
    // withdraw the service that the new start publishes. The updated name and answer are used, not
    // those from creation.
    advertiser->stop();
    advertiser->start();
    loop_.runner->runUntilIdle();
    published = discovery_->publishedServices();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "Pad (living room)");
    EXPECT_EQ(parseQRPairingAdvertisement(*published[0].txtRecord), answer);
}

TEST_F(ReceiverAdvertiserTest, SecondStartReplacesTheFirstListener) {
    auto advertiser = make("Pad", ConnectionPolicy::automatic);
    advertiser->start();
    loop_.runner->runUntilIdle();
    // Kept because boundPort moves on to the new listener after the second start; the old number
    // is needed to show that the first one was closed.
    const std::uint16_t first = advertiser->boundPort();
    advertiser->start();
    loop_.runner->runUntilIdle();
    EXPECT_NE(advertiser->boundPort(), first);
    EXPECT_EQ(discovery_->publishedServices().size(), 1u);
    EXPECT_FALSE(connectTo(first));
    EXPECT_TRUE(connectTo(advertiser->boundPort()));
}

TEST_F(ReceiverAdvertiserTest, TakenPortIsReportedToTheCaller) {
    auto first = make("Pad", ConnectionPolicy::automatic);
    first->start();
    // Created directly because make passes port 0. The port of the first advertiser can be read
    // before the runner has run, so start binds within the call, and for the same reason the
    // second start can throw to its caller.
    auto second = ReceiverAdvertiser::create(loop_.io, loop_.runner, discovery_, interfaces_, "Pad",
                                             ConnectionPolicy::automatic, std::nullopt,
                                             std::nullopt, first->boundPort());
    EXPECT_THROW(second->start(), std::system_error);
}

TEST_F(ReceiverAdvertiserTest, NameCollisionIsRenamedAndStillReady) {
    auto one = make("Pad", ConnectionPolicy::automatic);
    auto two = make("Pad", ConnectionPolicy::automatic);
    one->start();
    two->start();
    loop_.runner->runUntilIdle();
    std::vector<std::string> names;
    for (const auto& service : discovery_->publishedServices()) names.push_back(service.name);
    // Sorting keeps the check independent of the order in which the services are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Pad", "Pad #2"}));
    // Both advertisers report into states_, so a count of two means that the renamed one became
    // ready as well.
    EXPECT_EQ(std::count(states_.begin(), states_.end(), DiscoveryState::ready()), 2);
}

TEST_F(ReceiverAdvertiserTest, BrowserFindsTheAdvertisedReceiverWithItsTag) {
    const Bytes tag(16, 0x3C);
    auto advertiser = make("Living Room Pad", ConnectionPolicy::automatic, tag);
    advertiser->start();
    // Sharing the runner and discovery_ with the advertiser is what lets the browser see it; one
    // run until idle below carries the work of both.
    auto browser = ReceiverBrowser::create(loop_.runner, discovery_, ConnectionPolicy::automatic);
    std::vector<DiscoveredReceiver> found;
    browser->onReceiversChange = [&](const std::vector<DiscoveredReceiver>& list) { found = list; };
    browser->start();
    loop_.runner->runUntilIdle();
    // The size has to be asserted before found[0] is read, as the list stays empty if nothing was
    // found.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].displayName, "Living Room Pad");
    EXPECT_EQ(found[0].trustedDiscoveryTag, tag);
    EXPECT_EQ(found[0].qrAdvertisement, std::nullopt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
