/*
 * Drives a ReceiverBrowser against an in-process discovery and checks which states and receiver
 * lists it reports, and in what order. The fixture turns both callbacks into text in a single log,
 * so a test can assert how states and lists interleave, and keeps the full lists for field checks.
 * Browser work runs on a manual task runner: a test changes the services, runs or advances the
 * runner, then takes the events logged since the last look. Time moves by explicit advances, which
 * lets the peer-to-peer waits be checked to the millisecond.
 */
#include "transport/discovery/receiver_browser.hpp"

#include <gtest/gtest.h>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/discovery/in_process_service_discovery.hpp"
#include "transport/discovery/discovery_txt_record.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Type = NetworkInterfaceType;

// The type alone does not mark the peer-to-peer link: kPeerToPeer is wifi just like en0 and en1,
// yet lists holding it are delayed in the tests below and lists with the other two are not.
const NetworkInterface kEthernet{"en5", 5, Type::wiredEthernet};
const NetworkInterface kWifi0{"en0", 2, Type::wifi};
const NetworkInterface kWifi1{"en1", 3, Type::wifi};
const NetworkInterface kPeerToPeer{"awdl0", 7, Type::wifi};
const NetworkInterface kCellular{"wwan0", 9, Type::cellular};
// 32 hex digits, so 16 bytes, the same length as the tag handed to makeDiscoveryTXTRecord below.
const char* kTag = "00112233445566778899aabbccddeeff";

// Service type and domain are fixed, so two results with the same name mean the same service and
// differ only in interfaces and TXT record.
ServiceBrowseResult result(std::string name, std::vector<NetworkInterface> interfaces,
                           std::optional<TxtRecord> txt = std::nullopt) {
    return {ServiceName{std::move(name), "_quorvel._tcp", "local."}, std::move(interfaces),
            std::move(txt)};
}

std::string describe(const DiscoveryState& state) {
    // std::visit needs a matching overload for each alternative, so a state added to
    // DiscoveryState must get one here before the tests compile.
    struct {
        std::string operator()(const DiscoveryState::Stopped&) const { return "stopped"; }
        std::string operator()(const DiscoveryState::Waiting&) const { return "waiting"; }
        std::string operator()(const DiscoveryState::Ready&) const { return "ready"; }
        std::string operator()(const DiscoveryState::Failed& f) const { return "failed:" + f.text; }
    } visitor;
    return std::visit(visitor, state.value);
}

class ReceiverBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { makeBrowser(ConnectionPolicy::automatic); }

    // Callbacks are set before start() is called, so the first state is logged too.
    void makeBrowser(ConnectionPolicy policy) {
        browser_ = ReceiverBrowser::create(runner_, discovery_, policy);
        browser_->onStateChange = [this](const DiscoveryState& state) {
            events_.push_back(describe(state));
        };
        browser_->onReceiversChange = [this](const std::vector<DiscoveredReceiver>& receivers) {
            lists_.push_back(receivers);
            std::string text = "list:";
            // Names are joined in published order, each followed by a semicolon. Two receivers
            // give "list:Pad;Phone;", and an empty list gives just "list:".
            for (const auto& r : receivers) text += r.displayName + ";";
            events_.push_back(text);
        };
    }

    // Discards the events and lists of the start itself, so a test sees only what its own changes
    // cause. Since lists_ is empty afterwards, lists_.back() needs a published list first.
    void startAndSettle() {
        browser_->start();
        runner_->runUntilIdle();
        events_.clear();
        lists_.clear();
    }

    // Runs the work that is due without moving the clock, so a wait still in progress stays
    // pending. Emptying the log means each call returns just the events since the previous one;
    // lists_ is left as it is.
    std::vector<std::string> takeEvents() {
        runner_->runUntilIdle();
        return std::exchange(events_, {});
    }

    std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<InProcessServiceDiscovery> discovery_ =
        std::make_shared<InProcessServiceDiscovery>();
    std::shared_ptr<ReceiverBrowser> browser_;
    std::vector<std::string> events_;
    std::vector<std::vector<DiscoveredReceiver>> lists_;
};

TEST_F(ReceiverBrowserTest, StartReportsBackendStatesAndTheList) {
    discovery_->addService(result("Pad", {kWifi0}));
    browser_->start();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"waiting", "ready", "list:Pad;"}));
    ASSERT_EQ(lists_.back().size(), 1u);
    const auto& pad = lists_.back().front();
    EXPECT_EQ(pad.endpoint, (ServiceEndpoint{"Pad", "_quorvel._tcp", "local.", std::nullopt}));
    EXPECT_EQ(pad.interfaceName, "en0");
    EXPECT_EQ(pad.linkKind, LinkKind::wifi);
    EXPECT_EQ(discovery_->activeBrowseCount(), 1u);
    browser_->start();  // already browsing
    // A second browse would show up as another "waiting" or as a count of 2.
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(discovery_->activeBrowseCount(), 1u);
}

// Covers two kinds of merging. Pad is one result with two interfaces, and Ethernet wins although
// it is listed second. Phone comes as two results that become one entry, and en0 wins although its
// result arrives after en1's.
TEST_F(ReceiverBrowserTest, MergesInterfacesAndResults) {
    startAndSettle();
    discovery_->setServices({result("Pad", {kPeerToPeer, kEthernet}), result("Phone", {kWifi1}),
                             result("Phone", {kWifi0})});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:Pad;Phone;"}));
    const auto& list = lists_.back();
    EXPECT_EQ(list[0].preferredInterface, kEthernet);
    EXPECT_EQ(list[0].linkKind, LinkKind::thunderboltOrEthernet);
    EXPECT_EQ(list[1].interfaceName, "en0");
}

// The same name is not enough to merge: one Pad carries a tag and the other has no TXT record, so
// both stay in the list.
TEST_F(ReceiverBrowserTest, DifferentTagsAreDifferentReceivers) {
    startAndSettle();
    discovery_->setServices(
        {result("Pad", {kWifi0}, TxtRecord{{"iv", "1"}, {"dt", kTag}}), result("Pad", {kWifi1})});
    runner_->runUntilIdle();
    ASSERT_EQ(lists_.back().size(), 2u);
    EXPECT_NE(lists_.back()[0].trustedDiscoveryTag, lists_.back()[1].trustedDiscoveryTag);
}

TEST_F(ReceiverBrowserTest, MalformedTxtLeavesOnlyTheFieldAbsent) {
    startAndSettle();
    // "XYZ" is not hex, so no tag can be read from it; the receiver must still be listed.
    discovery_->setServices({result("Pad", {kWifi0}, TxtRecord{{"iv", "1"}, {"dt", "XYZ"}})});
    runner_->runUntilIdle();
    ASSERT_EQ(lists_.back().size(), 1u);
    EXPECT_EQ(lists_.back()[0].trustedDiscoveryTag, std::nullopt);
}

TEST_F(ReceiverBrowserTest, ReadsTheQRAnswerAndTheTagIndependently) {
    QRPairingAdvertisement answer;
    answer.formatVersion = 1;
    answer.protocolVersion = 33;
    answer.invitationID = Uuid::random();
    answer.receiverBinding = Bytes(32, 9);
    answer.expiresAtSeconds = 1'900'000'000;
    answer.authenticationTag = Bytes(32, 8);
    // One record carries both the QR answer and the tag, so the test can spoil one and watch the
    // other.
    TxtRecord record = makeDiscoveryTXTRecord(answer, Bytes(16, 1));
    startAndSettle();
    discovery_->setServices({result("Pad", {kWifi0}, record)});
    runner_->runUntilIdle();
    ASSERT_EQ(lists_.back().size(), 1u);
    EXPECT_EQ(lists_.back()[0].qrAdvertisement, answer);
    EXPECT_EQ(lists_.back()[0].trustedDiscoveryTag, Bytes(16, 1));

    // Spoiling this single entry drops the whole advertisement, not just its ID, while the tag
    // from the same record survives.
    record["qi"] = "not-a-uuid";
    discovery_->setServices({result("Pad", {kWifi0}, record)});
    runner_->runUntilIdle();
    EXPECT_EQ(lists_.back()[0].qrAdvertisement, std::nullopt);
    EXPECT_EQ(lists_.back()[0].trustedDiscoveryTag, Bytes(16, 1));
}

TEST_F(ReceiverBrowserTest, PolicyFiltersInterfaces) {
    struct Case {
        ConnectionPolicy policy;
        std::vector<NetworkInterface> interfaces;
        // False means makeCandidate returns nothing. A listed row may still have no interface
        // name: the service is shown, but without an interface chosen for it.
        bool listed;
        std::optional<std::string> interfaceName;
    } const cases[] = {
        {ConnectionPolicy::wiredOnly, {kWifi0}, false, std::nullopt},
        {ConnectionPolicy::wiredOnly, {kWifi0, kEthernet}, true, "en5"},
        {ConnectionPolicy::ethernetOnly, {kEthernet}, true, "en5"},
        {ConnectionPolicy::wirelessOnly, {kEthernet}, false, std::nullopt},
        {ConnectionPolicy::wirelessOnly, {kEthernet, kPeerToPeer}, true, "awdl0"},
        {ConnectionPolicy::automatic, {kCellular}, true, std::nullopt},
        {ConnectionPolicy::automatic, {}, true, std::nullopt},
        {ConnectionPolicy::usbOnly, {kEthernet}, false, std::nullopt},
    };
    // For example, wiredOnly with en0 and en5 passes over the Wi-Fi interface and picks en5, while
    // with en0 alone the receiver is dropped. Under automatic, a cellular interface counts like no
    // interface at all: the receiver is listed without a name and with link kind other.
    for (const auto& c : cases) {
        auto candidate = ReceiverBrowser::makeCandidate(result("Pad", c.interfaces), c.policy);
        SCOPED_TRACE(caseName(c.policy));
        ASSERT_EQ(candidate.has_value(), c.listed);
        if (!candidate) continue;
        EXPECT_EQ(candidate->second.interfaceName, c.interfaceName);
        if (!c.interfaceName) {
            EXPECT_EQ(candidate->second.linkKind, LinkKind::other);
        }
    }
}

// The expected order needs both rules at once. With case respected, "R" sorts before "r" and puts
// 10 first; with digits compared as text, "1" sorts before "9" and does the same.
TEST_F(ReceiverBrowserTest, SortsByNameWithNumbersByValue) {
    startAndSettle();
    discovery_->setServices({result("Receiver 10", {kWifi0}), result("receiver 9", {kWifi0})});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:receiver 9;Receiver 10;"}));
}

// Without a peer-to-peer entry there is neither a wait nor a check for duplicates, so redelivering
// an unchanged list publishes it again, and an emptied list goes out at once.
TEST_F(ReceiverBrowserTest, RepeatedIdenticalListsWithoutPeerToPeerArePublishedEachTime) {
    startAndSettle();
    discovery_->setServices({result("Pad", {kWifi0})});
    discovery_->redeliver();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:Pad;", "list:Pad;"}));
    discovery_->setServices({});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:"}));
}

TEST_F(ReceiverBrowserTest, PeerToPeerListWaitsForQuietPeriod) {
    startAndSettle();
    discovery_->setServices({result("Pad", {kPeerToPeer})});
    // The quiet period is 3500 ms: one millisecond short of it nothing may appear, and the last
    // millisecond below releases the list.
    runner_->advance(3499ms);
    discovery_->redeliver();  // identical: does not restart the wait
    EXPECT_TRUE(takeEvents().empty());
    runner_->advance(1ms);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:Pad;"}));

    // A change restarts the wait.
    discovery_->setServices({result("Pad", {kPeerToPeer}), result("Phone", {kPeerToPeer})});
    runner_->advance(3000ms);
    // This change comes 3000 ms into the wait and starts it anew. After another 3000 ms the list
    // is still held, and 500 ms more complete the 3500. The list with Phone is replaced before it
    // is ever published.
    discovery_->setServices({result("Pad", {kPeerToPeer})});
    runner_->advance(3000ms);
    EXPECT_TRUE(takeEvents().empty());
    runner_->advance(500ms);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:Pad;"}));

    // Only a pending list is compared: the same list waits again.
    discovery_->redeliver();
    runner_->advance(3499ms);
    EXPECT_TRUE(takeEvents().empty());
    runner_->advance(1ms);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:Pad;"}));
}

TEST_F(ReceiverBrowserTest, ListWithoutPeerToPeerEndsThePendingWait) {
    startAndSettle();
    discovery_->setServices({result("Pad", {kPeerToPeer}), result("Phone", {kWifi0})});
    runner_->advance(1000ms);
    // Removing Pad leaves only Phone on Wi-Fi, so the new list goes out at once. It must also end
    // the old wait, or a second list would appear during the 10 s below.
    discovery_->removeService(ServiceName{"Pad", "_quorvel._tcp", "local."});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:Phone;"}));
    runner_->advance(10s);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(ReceiverBrowserTest, FlappingPeerToPeerEntryIsPublishedWithinTheMaximumDeferral) {
    startAndSettle();
    // A change every 3 s: each one alone would restart the 3.5 s wait.
    bool withPhone = false;
    // Changes fall at 0, 3000, 6000 and 9000 ms, alternating between Pad alone and Pad with Phone,
    // so the last one includes Phone.
    for (auto elapsed = 0ms; elapsed <= 9000ms; elapsed += 3000ms) {
        std::vector<ServiceBrowseResult> results = {result("Pad", {kPeerToPeer})};
        if (withPhone) results.push_back(result("Phone", {kPeerToPeer}));
        withPhone = !withPhone;
        discovery_->setServices(results);
        // The clock stays at 9000 ms after the last change, so that the steps below can approach
        // the limit exactly.
        if (elapsed < 9000ms) runner_->advance(3000ms);
        EXPECT_TRUE(takeEvents().empty()) << elapsed.count();
    }
    // The limit is 10 s from the first held list: 9000 + 999 ms is still silent and 1 ms more
    // publishes the newest list. The restarted quiet period alone would have lasted until 12500
    // ms.
    runner_->advance(999ms);
    EXPECT_TRUE(takeEvents().empty());
    runner_->advance(1ms);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:Pad;Phone;"}));
}

TEST_F(ReceiverBrowserTest, StopDropsThePendingList) {
    startAndSettle();
    discovery_->setServices({result("Pad", {kPeerToPeer})});
    runner_->advance(1000ms);
    browser_->stop();
    // The empty list comes before the state, and it comes even though Pad was still waiting and
    // had not been published.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:", "stopped"}));
    runner_->advance(10s);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(discovery_->activeBrowseCount(), 0u);
}

TEST_F(ReceiverBrowserTest, SetPolicy) {
    browser_->setPolicy(ConnectionPolicy::automatic);  // unchanged while idle: nothing
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(discovery_->activeBrowseCount(), 0u);

    browser_->setPolicy(ConnectionPolicy::wiredOnly);  // another policy starts browsing
    discovery_->setServices({result("Pad", {kWifi0}), result("Desk", {kEthernet})});
    // Only the last event is compared, because the states of the newly started browse come before
    // the list.
    EXPECT_EQ(takeEvents().back(), "list:Desk;");
    EXPECT_EQ(discovery_->activeBrowseCount(), 1u);

    // Under usbOnly the browser does not browse at all: it closes the running browse, and start()
    // below gives the same two events without opening one.
    browser_->setPolicy(ConnectionPolicy::usbOnly);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:", "stopped"}));
    EXPECT_EQ(discovery_->activeBrowseCount(), 0u);
    browser_->start();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:", "stopped"}));
    EXPECT_EQ(discovery_->activeBrowseCount(), 0u);
}

TEST_F(ReceiverBrowserTest, RefreshRestartsWithAFreshBrowse) {
    discovery_->setServices({result("Pad", {kWifi0})});
    startAndSettle();
    browser_->refresh();
    // A refresh empties the list first and reports "waiting" twice, where a plain start reports it
    // once. No "stopped" appears in between, and the count of 1 shows the old browse was let go.
    EXPECT_EQ(takeEvents(),
              (std::vector<std::string>{"list:", "waiting", "waiting", "ready", "list:Pad;"}));
    EXPECT_EQ(discovery_->activeBrowseCount(), 1u);
}

TEST_F(ReceiverBrowserTest, BackendFailureIsReportedAndTheListKept) {
    discovery_->setServices({result("Pad", {kWifi0})});
    startAndSettle();
    discovery_->setBrowseState(
        {ServiceBrowseState::Phase::failed, Failure::make("AvahiError", -1, {}, "Daemon gone")});
    // The platform's words stay in the detail; the user sees the generic text.
    EXPECT_EQ(takeEvents(),
              (std::vector<std::string>{"failed:" + genericFailureText("AvahiError", -1)}));
    discovery_->setBrowseState({ServiceBrowseState::Phase::cancelled, {}});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"stopped"}));
}

TEST_F(ReceiverBrowserTest, QueuedWorkOfADestroyedBrowserDoesNothing) {
    startAndSettle();
    discovery_->setServices({result("Pad", {kPeerToPeer})});
    // The runner does not run between these calls, so whatever they queued is still waiting when
    // the browser is destroyed. Advancing 10 s then goes past both the quiet period and the
    // maximum deferral.
    browser_->refresh();
    browser_.reset();
    runner_->advance(10s);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(discovery_->activeBrowseCount(), 0u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
