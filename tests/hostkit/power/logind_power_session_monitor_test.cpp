/*
 * Runs the logind monitor against a python-dbusmock logind on a private bus and checks which power
 * and session events come out, and in what order. The fixture brings up the bus, then the mock,
 * then its own sd-bus client, and adds one session, "q7". Tests change the mock's state through
 * that client, the monitor picks the changes up from the bus, and its callbacks are collected as
 * the test pumps a manual task runner. A signal is lost on a listener that has not subscribed, so
 * the tests wait for onListening before they send one.
 */
#include "hostkit/power/logind_power_session_monitor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_session_bus.hpp"

// POSIX leaves it to the program to declare this variable. ChildProcess reads it to pass the
// test's own environment on.
extern char** environ;

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process that is killed and reaped when the object goes away.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> arguments,
                 std::vector<std::string> extraEnvironment = {}) {
        // The pointers refer to the strings in arguments, which was taken by value and so lives
        // until the constructor ends, after the spawn.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // All strings are added before the first pointer is taken. Growing the vector afterwards
        // could move them and leave envp pointing at freed memory.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
        for (auto& entry : extraEnvironment) environment.push_back(entry);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so the first argument has to be a path. Success means
        // only that a process exists, not that its service is ready.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~ChildProcess() {
        // The guard matters: kill with pid -1 would signal every process the user is allowed to
        // signal. After SIGTERM the destructor blocks until the child has exited, so no zombie is
        // left.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A private bus with python-dbusmock's logind on it, standing in for the
// system bus, so nothing of the machine's own session is touched.
class MockLogind : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/dbus-daemon") || !fs::exists("/usr/bin/python3")) {
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("dbus-daemon or python3 is not installed");
        }
        // The bus is ready once a client's hello is answered.
        bus_ = std::make_unique<test::PrivateSessionBus>();
        if (bus_->address().empty())
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("dbus-daemon did not start");
        address_ = bus_->address();
        // The --system option makes dbusmock use the system bus, and the extra variable redirects
        // that bus to the private address.
        logind_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                     "logind"},
            std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + address_});
        ASSERT_TRUE(logind_->started());

        // The address and the bus-client flag must be set before the start. The flag makes sd-bus
        // say hello to the daemon and get a unique name, without which a bus does not route its
        // calls.
        ASSERT_GE(sd_bus_new(&client_), 0);
        ASSERT_GE(sd_bus_set_address(client_, address_.c_str()), 0);
        ASSERT_GE(sd_bus_set_bus_client(client_, 1), 0);
        ASSERT_GE(sd_bus_start(client_), 0);
        // Asks the bus daemon rather than the mock, so each try gets an answer even while Python
        // is still loading. A failed call leaves has at 0 and counts as not ready.
        bool ready = waitFor([&] {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            int has = 0;
            int result = sd_bus_call_method(
                client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", &error, &reply, "s", "org.freedesktop.login1");
            if (result >= 0) sd_bus_message_read(reply, "b", &has);
            sd_bus_message_unref(reply);
            sd_bus_error_free(&error);
            return has != 0;
        });
        if (!ready) {
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(
                "python3-dbusmock did not come up on the private bus");
        }

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // The arguments are the session id, seat, user id, user name and whether the session is
        // active. It starts active, so the first change to Active = false is a real one.
        ASSERT_GE(sd_bus_call_method(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.DBus.Mock", "AddSession", &error, &reply,
                                     "ssusb", "q7", "seat0", 1000u, "tester", 1),
                  0)
            << (error.message ? error.message : "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    void TearDown() override {
        // The client goes first, while the bus can still take what it has queued. GoogleTest also
        // runs TearDown after a skipped or failed SetUp, so client_ may still be null.
        if (client_) sd_bus_flush_close_unref(client_);
        logind_.reset();
        bus_.reset();
    }

    template <class Predicate>
    static bool waitFor(Predicate ready) {
        // Waits for another process to come up or answer; never a timing assertion.
        for (int i = 0; i < 300; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Has the mock send the signal, so that it comes from the owner of the login1 name. EmitSignal
    // takes the interface, member and signature, then an array of variants with the values.
    void emitFromLogind(const char* member, bool value) {
        sd_bus_message* call = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(client_, &call, "org.freedesktop.login1",
                                                 "/org/freedesktop/login1",
                                                 "org.freedesktop.DBus.Mock", "EmitSignal"),
                  0);
        sd_bus_message_append(call, "sss", "org.freedesktop.login1.Manager", member, "b");
        sd_bus_message_open_container(call, 'a', "v");
        sd_bus_message_append(call, "v", "b", value ? 1 : 0);
        sd_bus_message_close_container(call);
        callAndRelease(call);
    }

    // The path ends in q7, so this works only on the session that SetUp added. The mock stores the
    // property and announces the change as logind would.
    void updateSession(const char* property, bool value) {
        sd_bus_message* call = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(client_, &call, "org.freedesktop.login1",
                                                 "/org/freedesktop/login1/session/q7",
                                                 "org.freedesktop.DBus.Mock", "UpdateProperties"),
                  0);
        sd_bus_message_append(call, "s", "org.freedesktop.login1.Session");
        sd_bus_message_open_container(call, 'a', "{sv}");
        // sd-bus reads a D-Bus boolean from the argument list as an int, hence 1 or 0 instead of
        // the bool.
        sd_bus_message_append(call, "{sv}", property, "b", value ? 1 : 0);
        sd_bus_message_close_container(call);
        callAndRelease(call);
    }

    // Takes over the caller's reference to the message, which must not be used afterwards. The
    // call waits for the mock's reply, so consecutive changes keep their order. EXPECT is used so
    // that the references are released even when the call fails.
    void callAndRelease(sd_bus_message* call) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        EXPECT_GE(sd_bus_call(client_, call, 0, &error, &reply), 0)
            << (error.message ? error.message : "");
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_error_free(&error);
    }

    std::string address_;
    std::unique_ptr<test::PrivateSessionBus> bus_;
    std::unique_ptr<ChildProcess> logind_;
    // Drives the mock, and also serves as the stranger on the bus: its name is not logind's, so a
    // signal it sends itself is a forged one.
    sd_bus* client_ = nullptr;
};

TEST_F(MockLogind, DeliversSleepSessionAndLockChangesInOrderAndIgnoresForgedSignals) {
    ManualTaskRunner mainActor;
    LogindPowerSessionMonitor monitor(mainActor, {.sessionID = "q7", .busAddress = address_});
    std::vector<PowerSessionEvent> events;
    std::vector<std::string> problems;
    bool listening = false;
    // The callbacks are set before start(), so an early report finds them in place.
    monitor.onProblem = [&](std::string problem) { problems.push_back(std::move(problem)); };
    monitor.onListening = [&] { listening = true; };
    monitor.start([&](PowerSessionEvent event) { events.push_back(event); });
    ASSERT_TRUE(waitFor([&] {
        mainActor.runUntilIdle();
        return listening;
    }));
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();

    // A signal from someone other than logind must not suspend the host.
    sd_bus_emit_signal(client_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", 1);
    emitFromLogind("PrepareForSleep", true);
    updateSession("LockedHint", true);
    updateSession("Active", false);
    updateSession("Active", false);  // unchanged: no event
    emitFromLogind("PrepareForSleep", false);
    updateSession("Active", true);
    updateSession("LockedHint", false);

    // Seven changes give six events, because the repeated Active = false adds none. If the forged
    // signal were believed, willSleep would appear twice at the front.
    const std::vector<PowerSessionEvent> expected = {
        PowerSessionEvent::willSleep,
        PowerSessionEvent::screensDidSleep,
        PowerSessionEvent::sessionDidResignActive,
        PowerSessionEvent::didWake,
        PowerSessionEvent::sessionDidBecomeActive,
        PowerSessionEvent::screensDidWake,
    };
    EXPECT_TRUE(waitFor([&] {
        mainActor.runUntilIdle();
        // Waits for at least six, so that surplus events do not hang the wait but show up in the
        // comparison after it.
        return events.size() >= expected.size();
    }));
    monitor.stop();
    mainActor.runUntilIdle();
    EXPECT_EQ(events, expected);
}

TEST_F(MockLogind, AnUnknownSessionIsReportedAndSleepStillArrives) {
    ManualTaskRunner mainActor;
    // SetUp added only "q7", so this id matches no session. The monitor still has to reach
    // onListening, as sleep signals do not depend on a session.
    LogindPowerSessionMonitor monitor(mainActor, {.sessionID = "missing", .busAddress = address_});
    std::vector<PowerSessionEvent> events;
    std::vector<std::string> problems;
    bool listening = false;
    monitor.onProblem = [&](std::string problem) { problems.push_back(std::move(problem)); };
    monitor.onListening = [&] { listening = true; };
    monitor.start([&](PowerSessionEvent event) { events.push_back(event); });
    ASSERT_TRUE(waitFor([&] {
        mainActor.runUntilIdle();
        return listening;
    }));
    emitFromLogind("PrepareForSleep", true);
    EXPECT_TRUE(waitFor([&] {
        mainActor.runUntilIdle();
        return !events.empty();
    }));
    EXPECT_EQ(events, (std::vector<PowerSessionEvent>{PowerSessionEvent::willSleep}));
    ASSERT_EQ(problems.size(), 1u);
    // The message says that session switches and screen lock cannot be detected because the login
    // session was not found.
    EXPECT_EQ(problems[0], "로그인 세션을 찾지 못해 세션 전환과 화면 잠금을 감지할 수 없습니다.");
}

TEST(LogindPowerSessionMonitor, ABusThatIsNotThereIsAProblemNotACrash) {
    ManualTaskRunner mainActor;
    LogindPowerSessionMonitor monitor(
        mainActor, {.sessionID = "1", .busAddress = "unix:path=/nonexistent/bus"});
    std::vector<std::string> problems;
    monitor.onProblem = [&](std::string problem) { problems.push_back(std::move(problem)); };
    monitor.start([](PowerSessionEvent) {});
    // Waits up to 200 × 10 ms, about 2 s, and stops at the first problem. The runner has to be
    // pumped in the loop, or a report queued on it would never arrive.
    for (int i = 0; i < 200 && problems.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        mainActor.runUntilIdle();
    }
    monitor.stop();
    ASSERT_EQ(problems.size(), 1u);
    // The message says that sleep and session switches cannot be detected because the system bus
    // could not be reached.
    EXPECT_EQ(problems[0], "시스템 버스에 연결하지 못해 잠자기와 세션 전환을 감지할 수 없습니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
