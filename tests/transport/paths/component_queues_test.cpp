/*
 * Pins queue labels and service classes, and uses two random ids to show that control connections
 * get distinct labels under one prefix.
 */
#include "transport/paths/component_queues.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(ComponentQueues, LabelsAndClasses) {
    using namespace component_queues;
    EXPECT_EQ(discoveryBrowser.label, "app.quorvel.discovery.browser");
    EXPECT_EQ(usbMuxClient.qualityOfService, QueueQualityOfService::defaultClass);
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    EXPECT_NE(controlConnectionLabel(a), controlConnectionLabel(b));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(controlConnectionLabel(a).rfind("app.quorvel.control.", 0), 0u);
    for (const auto& queue : mediaQueues) {
        EXPECT_EQ(queue.label.rfind("app.quorvel.", 0), 0u) << queue.label;
        // This queue is exempt from the class check but must still carry the prefix.
        if (queue.label != "app.quorvel.audio.process-tap-startup") {
            EXPECT_EQ(queue.qualityOfService, QueueQualityOfService::userInteractive)
                << queue.label;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
