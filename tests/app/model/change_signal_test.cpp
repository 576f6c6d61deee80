#include "app/model/change_signal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// An observer that owns a resource, as a widget does; calling it after it was
// destroyed reads freed memory, which the sanitizer build reports.
struct Widget {
    std::vector<std::string>& calls;
    std::string name;
    std::unique_ptr<int> resource = std::make_unique<int>(7);
    ChangeSignal::Subscription subscription;

    Widget(ChangeSignal& signal, std::vector<std::string>& log, std::string widgetName)
        : calls(log), name(std::move(widgetName)) {
        subscription =
            signal.subscribe([this] { calls.push_back(name + std::to_string(*resource)); });
    }
};

TEST(ChangeSignal, AnObserverRemovedByAnEarlierOneInTheSameNotifyIsNotCalled) {
    ChangeSignal signal;
    std::vector<std::string> calls;
    std::optional<Widget> b;
    auto a = signal.subscribe([&] {
        calls.push_back("a");
        b.reset();  // the window that A closes destroys B
    });
    b.emplace(signal, calls, "b");
    signal.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));

    calls.clear();
    signal.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
}

TEST(ChangeSignal, AnObserverMayEndItsOwnSubscriptionWhileCalled) {
    ChangeSignal signal;
    int calls = 0;
    ChangeSignal::Subscription self;
    self = signal.subscribe([&, guard = std::make_shared<int>(1)] {
        ++calls;
        self.reset();
        EXPECT_EQ(*guard, 1);  // its captures live until it returns
    });
    signal.notify();
    signal.notify();
    EXPECT_EQ(calls, 1);
}

TEST(ChangeSignal, ReentrantNotifyCallsEveryObserverOncePerNotify) {
    ChangeSignal signal;
    std::vector<std::string> calls;
    bool again = true;
    auto a = signal.subscribe([&] {
        calls.push_back("a");
        if (std::exchange(again, false)) signal.notify();
    });
    std::optional<Widget> c;
    auto b = signal.subscribe([&] {
        calls.push_back("b");
        c.reset();  // removed inside the inner notify: the outer one skips it too
    });
    c.emplace(signal, calls, "c");
    signal.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "b", "b"}));
}

TEST(ChangeSignal, AnObserverAddedDuringANotifyHearsTheNextOne) {
    ChangeSignal signal;
    std::vector<std::string> calls;
    std::vector<ChangeSignal::Subscription> added;
    auto a = signal.subscribe([&] {
        calls.push_back("a");
        // Enough subscriptions to grow the storage while A runs.
        for (int i = 0; i < 16; ++i) {
            added.push_back(signal.subscribe([&calls] { calls.push_back("new"); }));
        }
    });
    signal.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));

    calls.clear();
    added.resize(1);
    auto keepA = std::move(a);
    keepA.reset();
    signal.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"new"}));
}

TEST(ChangeSignal, SubscriptionsOutliveTheSignal) {
    auto signal = std::make_unique<ChangeSignal>();
    int calls = 0;
    auto subscription = signal->subscribe([&] { ++calls; });
    auto other = signal->subscribe([&] {
        ++calls;
        signal.reset();  // the owner goes away inside a notification
    });
    signal->notify();
    EXPECT_EQ(calls, 2);
    subscription.reset();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
