/*
 * Drives the device browser's polling with a hand-stepped clock and a fake service that replies
 * when the test tells it to. A poll parks its completion in a queue; the fixture's answer()
 * releases the oldest one and drains the runner, so the browser's callbacks have run before the
 * expectations are read. Reports and error texts collect in two vectors, and takeReports() empties
 * the first so that each check sees what came since the last one. A test starts the browser,
 * drains the runner for the first poll, answers it, and then advances two seconds for each further
 * poll.
 */
#include "transport/usb/usbmux_device_browser.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Requests wait until the test answers them, as a slow service would.
class ScriptedUSBMux final : public USBMuxRequesting {
public:
    // The count never falls when a request is answered, so it tells how many polls were sent,
    // while the queue tells how many are still out.
    void listDevices(std::function<void(USBMuxDeviceListResult)> completion) override {
        pending.push_back(std::move(completion));
        ++requests;
    }
    // The completion is dropped uncalled, so a tunnel opened through this fake would never finish;
    // the tests here only list devices.
    void connect(const USBMuxDevice&, std::uint16_t,
                 std::function<void(USBMuxTunnelResult)>) override {}

    // Answers go to the oldest request first, which lets a test reply to an earlier run before the
    // current one. With nothing queued the assertion fails the test and returns before front() is
    // touched.
    void answer(USBMuxDeviceListResult result) {
        ASSERT_FALSE(pending.empty());
        // Moved out and popped before the call, so a completion that sends another request finds
        // the queue already settled.
        auto completion = std::move(pending.front());
        pending.pop_front();
        completion(std::move(result));
    }

    std::deque<std::function<void(USBMuxDeviceListResult)>> pending;
    int requests = 0;
};

const USBMuxDevice kPhone{1, "PHONE000001", "USB"};
const USBMuxDevice kPad{2, "PAD00000002", "USB"};
const USBMuxFailure kTimeout{USBMuxError::requestTimedOut()};

class USBMuxDeviceBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The browser is created but not started, so both callbacks are in place before a test's
        // first poll.
        browser_ = USBMuxDeviceBrowser::create(runner_, client_);
        browser_->onDevicesChange = [this](const std::vector<USBMuxDevice>& devices) {
            reports_.push_back(devices);
        };
        browser_->onError = [this](const USBMuxFailure& failure) {
            errors_.push_back(describe(failure));
        };
    }
    void answer(USBMuxDeviceListResult result) {
        client_->answer(std::move(result));
        runner_->runUntilIdle();
    }
    std::vector<std::vector<USBMuxDevice>> takeReports() { return std::exchange(reports_, {}); }

    std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<ScriptedUSBMux> client_ = std::make_shared<ScriptedUSBMux>();
    std::shared_ptr<USBMuxDeviceBrowser> browser_;
    std::vector<std::vector<USBMuxDevice>> reports_;
    std::vector<std::string> errors_;
};

using Devices = std::vector<USBMuxDevice>;

TEST_F(USBMuxDeviceBrowserTest, ReportsOnlyChanges) {
    browser_->start();
    runner_->runUntilIdle();
    ASSERT_EQ(client_->requests, 1);  // the first poll is immediate
    answer(Devices{});
    // The first answer counts as a change even when no device is there: one report, holding an
    // empty list.
    EXPECT_EQ(takeReports(), (std::vector<Devices>{{}}));

    runner_->advance(2s);
    answer(Devices{});
    EXPECT_TRUE(takeReports().empty());

    runner_->advance(2s);
    answer(Devices{kPhone, kPad});
    runner_->advance(2s);
    answer(Devices{kPad, kPhone});  // another order is a change
    runner_->advance(2s);
    answer(Devices{});
    EXPECT_EQ(takeReports(), (std::vector<Devices>{{kPhone, kPad}, {kPad, kPhone}, {}}));
    // One immediate poll plus one for each of the four 2 s advances: 1 + 4 = 5.
    EXPECT_EQ(client_->requests, 5);
}

TEST_F(USBMuxDeviceBrowserTest, SecondStartKeepsTheRunAndStopStartReportsAgain) {
    browser_->start();
    runner_->runUntilIdle();
    answer(Devices{kPhone});
    // While a run is active, a second start neither polls at once nor makes the unchanged phone be
    // reported again.
    browser_->start();
    runner_->runUntilIdle();
    EXPECT_EQ(client_->requests, 1);
    runner_->advance(2s);
    answer(Devices{kPhone});
    EXPECT_EQ(takeReports(), (std::vector<Devices>{{kPhone}}));

    // Stopping forgets the last list, so the next run reports the same phone as new.
    browser_->stop();
    browser_->start();
    runner_->runUntilIdle();
    answer(Devices{kPhone});
    EXPECT_EQ(takeReports(), (std::vector<Devices>{{kPhone}}));
}

TEST_F(USBMuxDeviceBrowserTest, LateResultsOfAnEarlierRunAreDropped) {
    browser_->start();
    runner_->runUntilIdle();
    browser_->stop();
    browser_->start();
    runner_->runUntilIdle();
    ASSERT_EQ(client_->pending.size(), 2u);  // the old request is still out
    answer(Devices{kPad});                   // old run: unheard
    EXPECT_TRUE(takeReports().empty());
    // It did not clear the new run's in-flight flag: ticks are skipped.
    runner_->advance(2s);
    // Had the old run's answer cleared the flag, this tick would have sent a third request.
    EXPECT_EQ(client_->requests, 2);
    answer(Devices{kPhone});
    EXPECT_EQ(takeReports(), (std::vector<Devices>{{kPhone}}));
    browser_->stop();
    runner_->advance(2s);
    EXPECT_EQ(client_->requests, 2);
    runner_->runUntilIdle();
    // A result after stop is not reported either.
    browser_->start();
    runner_->runUntilIdle();
    browser_->stop();
    runner_->runUntilIdle();
    // The earlier requests are answered by now, so this result belongs to the run that has just
    // been stopped.
    answer(Devices{kPad});
    EXPECT_TRUE(takeReports().empty());
}

TEST_F(USBMuxDeviceBrowserTest, SlowRequestsSkipTicks) {
    browser_->start();
    runner_->runUntilIdle();
    runner_->advance(4s);  // ticks at 2 s and 4 s find the request out
    EXPECT_EQ(client_->requests, 1);
    runner_->advance(1s);
    answer(kTimeout);  // the client's 5-second timeout
    // At 5.999 s no request is out, yet no poll follows the failure: polls keep to the 2 s grid
    // instead of being timed from the last result.
    runner_->advance(999ms);
    EXPECT_EQ(client_->requests, 1);
    runner_->advance(1ms);  // the tick at 6 s polls again
    EXPECT_EQ(client_->requests, 2);
}

TEST_F(USBMuxDeviceBrowserTest, FailuresAreReportedAndRepeatedOnesWithdrawTheDevices) {
    browser_->start();
    runner_->runUntilIdle();
    answer(Devices{kPhone});
    EXPECT_EQ(takeReports().size(), 1u);
    for (int i = 1; i <= 2; ++i) {
        runner_->advance(2s);
        answer(kTimeout);
    }
    EXPECT_EQ(errors_.size(), 2u);
    EXPECT_TRUE(takeReports().empty());  // two failures: still listed
    runner_->advance(2s);
    // The third failure in a row is the one that withdraws the phone, by reporting an empty list.
    answer(kTimeout);
    EXPECT_EQ(errors_.size(), 3u);
    EXPECT_EQ(errors_.back(), "USB 기기 연결 요청 시간이 만료되었습니다.");
    EXPECT_EQ(takeReports(), (std::vector<Devices>{{}}));
    runner_->advance(2s);
    answer(kTimeout);  // nothing more to withdraw
    EXPECT_TRUE(takeReports().empty());
    runner_->advance(2s);
    // The withdrawal replaced the remembered list, so the same phone is a change again.
    answer(Devices{kPhone});  // the service is back
    EXPECT_EQ(takeReports(), (std::vector<Devices>{{kPhone}}));
}

TEST_F(USBMuxDeviceBrowserTest, AFailureBetweenSuccessesKeepsTheSnapshot) {
    browser_->start();
    runner_->runUntilIdle();
    answer(Devices{kPhone});
    runner_->advance(2s);
    answer(kTimeout);
    runner_->advance(2s);
    answer(Devices{kPhone});
    // The phone after the failure equals the list kept from before it, so the first answer stays
    // the only report.
    EXPECT_EQ(takeReports().size(), 1u);
    EXPECT_EQ(errors_.size(), 1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
