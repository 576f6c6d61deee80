/*
 * Runs the receiver advertiser, the browser and Avahi-backed discovery against a real avahi-daemon
 * on a private D-Bus bus. Each test starts the daemon, waits for its bus socket and sets
 * DBUS_SYSTEM_BUS_ADDRESS before it creates a discovery object. An advertised service then travels
 * through the daemon to the browser, whose callback copies the list into a probe. The test thread
 * blocks on that probe until the list meets a condition or a time limit runs out. The objects are
 * stopped and released before the runtime ends and the variable is unset.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "hostkit/discovery/avahi_service_discovery.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "tests/support/private_service.hpp"
#include "tests/transport/discovery/private_avahi_daemon.hpp"
#include "transport/discovery/receiver_advertiser.hpp"
#include "transport/discovery/receiver_browser.hpp"
#include "transport/discovery/trusted_discovery_identity.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// What the browser publishes, for the test thread to wait on.
class ReceiverListProbe {
public:
    // The list is copied under the mutex because the test thread may be reading the previous one
    // in waitFor.
    void publish(const std::vector<DiscoveredReceiver>& receivers) {
        std::lock_guard lock(mutex_);
        latest_ = receivers;
        changed_.notify_all();
    }
    // The condition is checked at once and again after each wake-up, so a list that arrived before
    // the call still counts. It runs with mutex_ held and must not call back into the probe. The
    // result is false if the condition still fails when the limit is reached.
    template <class Predicate>
    bool waitFor(Predicate holds, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return holds(latest_); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Just the newest list is kept, and a short-lived one can be replaced before the waiter wakes.
    // Conditions should therefore describe a state that lasts.
    std::vector<DiscoveredReceiver> latest_;
};

// The result points into the given list and is valid only as long as that list is unchanged. Null
// means that no receiver has the name.
const DiscoveredReceiver* named(const std::vector<DiscoveredReceiver>& list,
                                const std::string& name) {
    for (const auto& receiver : list) {
        if (receiver.displayName == name) return &receiver;
    }
    return nullptr;
}

TEST(AvahiDiscoveryIntegration, AdvertisedReceiverIsFoundWithItsTxtRecord) {
    // This has to be asked before the daemon is constructed: it looks for the needed programs and
    // tries out new namespaces in a child process.
    if (auto reason = testing::PrivateAvahiDaemon::unavailableReason()) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(*reason);
    }
    testing::PrivateAvahiDaemon daemon;
    // This shows that the bus socket exists, not that avahi-daemon is answering yet; the generous
    // waits further down cover the rest of its start.
    ASSERT_TRUE(daemon.waitForBus(20s)) << daemon.log();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.busAddress().c_str(), 1);

    const Uuid receiverID = Uuid::random();
    const auto tag = TrustedDiscoveryIdentity::tag(receiverID, Bytes(32, 0x11));
    QRPairingAdvertisement answer;
    answer.formatVersion = 1;
    answer.protocolVersion = 33;
    answer.invitationID = Uuid::random();
    answer.receiverBinding = Bytes(32, 0x22);
    answer.expiresAtSeconds = 1'900'000'000;
    answer.authenticationTag = Bytes(32, 0x33);
    const std::string name = "Quorvel Test Pad";

    ReceiverListProbe probe;
    {
        // Declared first in the block, the runtime is destroyed last, after the objects that use
        // its context and queues. The probe sits outside the block, so a late callback still finds
        // it alive.
        IoRuntime runtime(2);
        auto discovery = std::make_shared<AvahiServiceDiscovery>();
        auto interfaces = std::make_shared<LinuxNetworkInterfaceCatalog>();
        auto advertiser = ReceiverAdvertiser::create(
            runtime.context(), runtime.makeQueue("app.quorvel.discovery.advertiser"), discovery,
            interfaces, name, ConnectionPolicy::automatic, answer, tag, 0);
        auto browser = ReceiverBrowser::create(runtime.makeQueue("app.quorvel.discovery.browser"),
                                               discovery, ConnectionPolicy::automatic);
        // The callback is set before start so that the first list is not missed.
        browser->onReceiversChange = [&](const std::vector<DiscoveredReceiver>& list) {
            probe.publish(list);
        };
        // A second receiver with the same name collides and is renamed.
        auto twin = ReceiverAdvertiser::create(
            runtime.context(), runtime.makeQueue("app.quorvel.discovery.advertiser"), discovery,
            interfaces, name, ConnectionPolicy::automatic, std::nullopt, std::nullopt, 0);
        advertiser->start();
        browser->start();

        ASSERT_TRUE(probe.waitFor(
            [&](const auto& list) {
                const auto* found = named(list, name);
                // Tag and answer are checked inside the condition, so a list that shows the name
                // before its full TXT record just keeps the wait going.
                return found && found->trustedDiscoveryTag == tag &&
                       found->qrAdvertisement == answer;
            },
            30s))
            << daemon.log();

        // The twin starts once the first receiver has been seen. The plain name is then taken, and
        // it is the twin that becomes "Quorvel Test Pad #2".
        twin->start();
        ASSERT_TRUE(probe.waitFor(
            [&](const auto& list) { return named(list, name) && named(list, name + " #2"); }, 30s))
            << daemon.log();
        twin->stop();

        // A new QR answer reaches the browser as a changed TXT record.
        answer.expiresAtSeconds += 60;
        // The expiry is now 1'900'000'060. The old record no longer equals answer, so the wait
        // below can end only on the changed one.
        advertiser->updateService(name, answer);
        ASSERT_TRUE(probe.waitFor(
            [&](const auto& list) {
                const auto* found = named(list, name);
                return found && found->qrAdvertisement == answer;
            },
            30s));

        advertiser->stop();
        ASSERT_TRUE(
            probe.waitFor([&](const auto& list) { return named(list, name) == nullptr; }, 30s));
        browser->onReceiversChange = nullptr;
        browser->stop();
        // The advertiser and browser were given discovery, so they are released before it, and all
        // of them before the runtime goes.
        advertiser.reset();
        twin.reset();
        browser.reset();
        discovery.reset();
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A browsed receiver resolves to its host name, its port and the numeric
// addresses of the interfaces it was seen on.
TEST(AvahiDiscoveryIntegration, ABrowsedReceiverResolvesToItsPortAndAddresses) {
    if (auto reason = testing::PrivateAvahiDaemon::unavailableReason()) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(*reason);
    }
    testing::PrivateAvahiDaemon daemon;
    ASSERT_TRUE(daemon.waitForBus(20s)) << daemon.log();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.busAddress().c_str(), 1);
    const std::string name = "Quorvel Resolve Pad";
    // A fixed port, unlike the 0 in the test above, gives the resolved port a known value to be
    // compared with.
    const std::uint16_t port = 51'401;

    ReceiverListProbe probe;
    {
        IoRuntime runtime(2);
        auto discovery = std::make_shared<AvahiServiceDiscovery>();
        auto advertiser = ReceiverAdvertiser::create(
            runtime.context(), runtime.makeQueue("app.quorvel.discovery.advertiser"), discovery,
            std::make_shared<LinuxNetworkInterfaceCatalog>(), name, ConnectionPolicy::automatic,
            std::nullopt, std::nullopt, port);
        auto browser = ReceiverBrowser::create(runtime.makeQueue("app.quorvel.discovery.browser"),
                                               discovery, ConnectionPolicy::automatic);
        browser->onReceiversChange = [&](const std::vector<DiscoveredReceiver>& list) {
            probe.publish(list);
        };
        advertiser->start();
        browser->start();
        ServiceEndpoint endpoint;
        ASSERT_TRUE(probe.waitFor(
            [&](const auto& list) {
                const auto* found = named(list, name);
                // The endpoint is copied while the probe holds its lock, because found points into
                // the probe's list and must not be used after waitFor returns.
                if (found) endpoint = found->endpoint;
                return found != nullptr;
            },
            30s))
            << daemon.log();

        // The callback writes to these three by reference. They are declared before the sessions
        // and so outlive them.
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<ServiceResolutionResult> result;
        auto session =
            discovery->resolve(ServiceName{endpoint.name, endpoint.type, endpoint.domain},
                               [&](const ServiceResolutionResult& answer) {
                                   std::lock_guard lock(mutex);
                                   result = answer;
                                   answered.notify_all();
                               });
        {
            std::unique_lock lock(mutex);
            // The wait tests result itself, so an answer that came before this line is not lost.
            ASSERT_TRUE(answered.wait_for(lock, 30s, [&] { return result.has_value(); }))
                << daemon.log();
        }
        const auto* resolution = std::get_if<ServiceResolution>(&*result);
        // The failure text is read only when the assertion fails, which is when result holds a
        // Failure; otherwise std::get would throw.
        ASSERT_TRUE(resolution) << std::get<Failure>(*result).detail;
        EXPECT_FALSE(resolution->hostName.empty());
        EXPECT_EQ(resolution->port, port);
        EXPECT_FALSE(resolution->addresses.empty());
        // The first session is let go before result is emptied, since both requests write to the
        // same variable.
        session.reset();

        // A service nobody publishes fails rather than waits for ever.
        result.reset();
        // Type and domain come from the receiver that was found, so the unknown name is the one
        // thing that can make this request fail.
        auto missing =
            discovery->resolve(ServiceName{"Nobody Here", endpoint.type, endpoint.domain},
                               [&](const ServiceResolutionResult& answer) {
                                   std::lock_guard lock(mutex);
                                   result = answer;
                                   answered.notify_all();
                               });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(answered.wait_for(lock, 60s, [&] { return result.has_value(); }));
        }
        EXPECT_TRUE(std::holds_alternative<Failure>(*result));
        missing.reset();

        advertiser->stop();
        browser->onReceiversChange = nullptr;
        browser->stop();
        advertiser.reset();
        browser.reset();
        discovery.reset();
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
