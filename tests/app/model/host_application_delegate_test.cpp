#include "app/model/shell/host_application_delegate.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Drives the delegate through a script of notifications and stop completions
// on virtual time, logging what it asks of the services.
class DelegateScript {
public:
    DelegateScript() : delegate_(std::make_shared<HostApplicationDelegate>(mainActor_)) {
        delegate_->stopHandler = [this](HostApplicationDelegate::Completion done) {
            log_.push_back("stop");
            pendingStops_.push_back(std::move(done));
        };
        delegate_->startHandler = [this] { log_.push_back("start"); };
        delegate_->onShutdownTimedOut = [this] { log_.push_back("timedOut"); };
        delegate_->installSecurityObservers(monitor_);
    }

    std::string run(const std::string& script) {
        std::istringstream steps(script);
        std::string step;
        while (steps >> step) {
            if (step == "sleep")
                monitor_.emit(PowerSessionEvent::willSleep);
            else if (step == "wake")
                monitor_.emit(PowerSessionEvent::didWake);
            else if (step == "lock")
                monitor_.emit(PowerSessionEvent::screensDidSleep);
            else if (step == "unlock")
                monitor_.emit(PowerSessionEvent::screensDidWake);
            else if (step == "resign")
                monitor_.emit(PowerSessionEvent::sessionDidResignActive);
            else if (step == "active")
                monitor_.emit(PowerSessionEvent::sessionDidBecomeActive);
            else if (step == "stopped")
                finishOldestStop();
            else if (step == "quit")
                quit();
            else if (step == "10s")
                mainActor_.advance(10s);
            else
                ADD_FAILURE() << "unknown step " << step;
            mainActor_.runUntilIdle();
        }
        std::string joined;
        for (const auto& entry : log_) joined += (joined.empty() ? "" : " ") + entry;
        return joined;
    }

private:
    void finishOldestStop() {
        ASSERT_FALSE(pendingStops_.empty()) << "no stop is running";
        auto done = std::move(pendingStops_.front());
        pendingStops_.erase(pendingStops_.begin());
        done();
    }
    void quit() {
        auto answer = delegate_->replyToTerminationRequest(
            [this](bool terminate) { log_.push_back(terminate ? "terminate" : "cancel"); });
        log_.push_back(answer == HostApplicationDelegate::TerminateReply::terminateNow ? "now"
                                                                                       : "later");
    }

    ManualTaskRunner mainActor_;
    FakePowerSessionMonitor monitor_;
    std::shared_ptr<HostApplicationDelegate> delegate_;
    std::vector<HostApplicationDelegate::Completion> pendingStops_;
    std::vector<std::string> log_;
};

TEST(HostApplicationDelegate, SuspensionSequences) {
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        // One stop per first reason; a start only after every reason cleared and the stop finished.
        {"sleep stopped wake", "stop start"},
        {"sleep lock stopped wake unlock", "stop start"},
        {"sleep lock wake stopped unlock", "stop start"},
        {"lock sleep resign stopped active wake unlock", "stop start"},
        {"resign lock active unlock stopped", "stop start"},
        {"resign stopped lock unlock active", "stop start"},
        // The wake arrives while the stop is still running: the start waits for it.
        {"sleep wake", "stop"},
        {"sleep wake stopped", "stop start"},
        // Sleep, wake, sleep: the first end finds a new reason and does not start.
        {"sleep wake sleep stopped stopped wake", "stop stop start"},
        {"sleep wake sleep stopped", "stop stop"},
        // An end without a beginning starts (the model ignores a start while running).
        {"wake", "start"},
        {"unlock active", "start start"},
    };
    for (const auto& c : cases) {
        DelegateScript script;
        EXPECT_EQ(script.run(c.script), c.expected) << c.script;
    }
}

TEST(HostApplicationDelegate, QuitSequences) {
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"quit stopped", "later stop terminate"},
        // Quit twice quickly: one stop, one reply.
        {"quit quit stopped", "later stop later terminate"},
        // Quit while suspended: wait for the suspension's stop, then the stop handler.
        {"sleep quit stopped stopped", "stop later stop terminate"},
        {"sleep quit", "stop later"},
        // A wake during a pending quit does not restart the services.
        {"sleep quit wake stopped stopped", "stop later stop terminate"},
        {"quit sleep wake stopped stopped", "later stop stop terminate"},
        // A stop that hangs: the quit goes ahead after the limit, once.
        {"quit 10s", "later stop timedOut terminate"},
        {"quit 10s stopped", "later stop timedOut terminate"},
    };
    for (const auto& c : cases) {
        DelegateScript script;
        EXPECT_EQ(script.run(c.script), c.expected) << c.script;
    }
}

TEST(HostApplicationDelegate, WithoutHandlersAQuitIsImmediateAndReopenDoesNothing) {
    ManualTaskRunner mainActor;
    auto delegate = std::make_shared<HostApplicationDelegate>(mainActor);
    EXPECT_EQ(delegate->replyToTerminationRequest([](bool) {}),
              HostApplicationDelegate::TerminateReply::terminateNow);
    EXPECT_FALSE(delegate->shouldTerminateAfterLastWindowClosed());
    EXPECT_FALSE(delegate->handleReopen(false, nullptr));

    int opened = 0, activated = 0;
    delegate->openMainWindowHandler = [&] { ++opened; };
    EXPECT_FALSE(delegate->handleReopen(false, [&] { ++activated; }));
    EXPECT_TRUE(delegate->handleReopen(true, [&] { ++activated; }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(activated, 1);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
