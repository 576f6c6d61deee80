/*
 * Checks how the publisher turns writes into change notifications. A publish edits the state at
 * once, and only the notification is queued on the task runner. The tests drive that runner by
 * hand, so what happens between a publish and runUntilIdle can be looked at: several writes merge
 * into one notification, a write made by an observer gets a turn of its own, and a publisher
 * destroyed in that gap stays silent.
 */
#include "app/model/host_state_publisher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(HostStatePublisher, ManyPublishesInOneTurnGiveOneNotificationAfterIt) {
    ManualTaskRunner mainActor;
    HostStatePublisher publisher(mainActor);
    std::vector<std::string> seen;
    auto subscription =
        publisher.changes().subscribe([&] { seen.push_back(publisher.state().statusMessage); });

    publisher.publish([](HostPublishedState& state) { state.statusMessage = "first"; });
    publisher.publish([](HostPublishedState& state) { state.statusMessage = "second"; });
    publisher.publish([](HostPublishedState& state) { state.pairingCode = "123"; });
    // The writes are visible at once; the views hear of them later, once.
    EXPECT_EQ(publisher.state().statusMessage, "second");
    EXPECT_TRUE(seen.empty());
    mainActor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"second"}));

    publisher.publish([](HostPublishedState& state) { state.statusMessage = "third"; });
    mainActor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"second", "third"}));
}

TEST(HostStatePublisher, APublishByAnObserverIsAnnouncedInTheNextTurn) {
    ManualTaskRunner mainActor;
    HostStatePublisher publisher(mainActor);
    int notifications = 0;
    auto subscription = publisher.changes().subscribe([&] {
        // Just the first notification publishes; without this guard each turn would queue another
        // and runUntilIdle would not end.
        if (++notifications == 1) {
            publisher.publish([](HostPublishedState& state) { state.statusMessage = "again"; });
        }
    });
    publisher.publish([](HostPublishedState& state) { state.statusMessage = "once"; });
    mainActor.runUntilIdle();
    EXPECT_EQ(notifications, 2);
}

TEST(HostStatePublisher, NoNotificationReachesObserversOfAPublisherThatIsGone) {
    ManualTaskRunner mainActor;
    int notifications = 0;
    // Declared outside the inner block so that it outlives the publisher. The notification is
    // still queued when the publisher dies, and the runner reaches it afterwards.
    ChangeSignal::Subscription subscription;
    {
        HostStatePublisher publisher(mainActor);
        subscription = publisher.changes().subscribe([&] { ++notifications; });
        publisher.publish([](HostPublishedState& state) { state.statusMessage = "late"; });
    }
    mainActor.runUntilIdle();
    EXPECT_EQ(notifications, 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
