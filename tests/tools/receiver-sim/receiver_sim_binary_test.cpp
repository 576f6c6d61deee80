// The quorvel-receiver-sim binary as a user or the demo starts it: a host
// resumes a trusted pairing with it over a typed address, its simulated USB
// cable or the service it advertises, begins a device session, and hears its
// goodbye when it is stopped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/pairing/qr_pairing_invitation.hpp"
#include "core/protocol/receiver_discovery_name.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/discovery/avahi_service_discovery.hpp"
#include "hostkit/usb/usbmux_client.hpp"
#include "tests/e2e/pairing_rig.hpp"
#include "tests/support/private_service.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tests/transport/discovery/private_avahi_daemon.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "tools/receiver-sim/receiver_trust_store.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/discovery/discovery_txt_record.hpp"
#include "transport/discovery/trusted_discovery_identity.hpp"

// Starts the receiver-sim executable as a child process and talks to it as a host would, in real
// time. ReceiverSimProcess owns the child and the pipe on its output; a printed "listening on port
// " line both tells that it is ready and gives the port. TrustedHost fills a trust folder before
// the child starts, then runs a HostPairingSession on a runner that moves only when pumped, so
// tests wait with pumpUntil before they look at the messages received. Most tests end with SIGTERM
// and a check of the exit status. The environment declared here is the base of the child's own.
extern char** environ;

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ControlMessageKind;

// The test's own environment with no session bus: the receiver's keys stay
// in its trust folder, and no keyring of the machine is touched.
std::vector<std::string> environmentWithoutSessionBus() {
    // An address that leads nowhere, not a missing variable: without one, a D-Bus library may look
    // for the session bus elsewhere, such as under XDG_RUNTIME_DIR. The inherited entry is
    // filtered out below, so the child sees just this one.
    std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            environment.emplace_back(*entry);
        }
    }
    return environment;
}

// The binary with its standard output on a pipe this test reads.
class ReceiverSimProcess {
public:
    // If the pipe or the spawn fails, pid_ stays or becomes -1 and started() returns false. Tests
    // assert started() before they use anything else.
    explicit ReceiverSimProcess(
        const std::vector<std::string>& arguments,
        std::vector<std::string> environment = environmentWithoutSessionBus()) {
        int pipeEnds[2];
        // Close-on-exec keeps both original ends out of the child. It gets only the copy that dup2
        // puts on its standard output, which does not inherit the flag.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        output_ = pipeEnds[0];
        std::vector<std::string> words{QUORVEL_RECEIVER_SIM_EXECUTABLE};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so words must not change between here and
        // the spawn. The same holds for environment and envp, and both arrays must end with a null
        // pointer.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // posix_spawn returns its error instead of setting errno, and it does not search PATH, so
        // the executable must be given as a path. The pid is reset because its value is
        // unspecified after a failure.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        // The parent's write end is closed right after this. If it stayed open, reading would
        // never reach the end of the output, even after the child had exited.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
    }
    // Kills a child that a failed assertion left running, and reaps it so that no zombie remains.
    // Once waitForExit has reaped it, the pid may belong to another process, so it is not
    // signalled again.
    ~ReceiverSimProcess() {
        if (pid_ > 0 && !exitStatus_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    // Call this only after started() has returned true: given a pid of -1, kill addresses every
    // process the user may signal.
    void signal(int number) const { ::kill(pid_, number); }

    // The rest of the first line that starts with `prefix`, once printed.
    std::optional<std::string> lineStartingWith(std::string_view prefix,
                                                std::chrono::seconds bound = 60s) {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        while (true) {
            // Takes whole lines off the front of the buffer and drops those that do not match.
            // Callers must therefore ask for lines in the order in which they are printed; a line
            // passed over cannot be found later.
            for (std::size_t end; (end = buffered_.find('\n')) != std::string::npos;) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                if (line.starts_with(prefix)) return line.substr(prefix.size());
            }
            // Checked only once the buffer holds no whole line, so a line that was already read is
            // still found after the bound.
            if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
            // Waits at most 100 ms at a time, so a silent child cannot hold the loop beyond its
            // bound by more than that.
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char chunk[512];
            const auto n = ::read(output_, chunk, sizeof chunk);
            // The end of the output means no further line can come, so the wait stops early. A
            // last line without a newline is not returned.
            if (n <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Polls with WNOHANG so that the bound holds, and returns the raw wait status, to be read with
    // WIFEXITED and WEXITSTATUS. It can succeed only once: after the child is reaped, another call
    // waits out its bound and returns nothing.
    std::optional<int> waitForExit(std::chrono::seconds bound = 60s) {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Tells the destructor that there is nothing left to kill or reap.
                exitStatus_ = status;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    // Output read but not yet looked at. It is kept between calls because one read may bring
    // several lines, or only half of one.
    std::string buffered_;
    std::optional<int> exitStatus_;
};

// Whether a TCP connection to the port on loopback is taken.
bool acceptsOnLoopback(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes the connection as soon as the port is listening, so this proves the
    // listener is there, not that the receiver answers. No byte is sent before the close.
    const bool taken =
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return taken;
}

// Started from a bare shell (a console or SSH login, no desktop session): no
// session bus, no XDG_RUNTIME_DIR, no display, nothing but PATH and HOME. It
// listens without waiting on any of them, and a new trust folder it makes
// there keeps the identity's key itself, as no Secret Service answers.
TEST(ReceiverSimBinary, ListensInABareShell) {
    // Removes the folder on destruction, so it also goes when an assertion leaves the test early.
    // The random name keeps parallel runs apart.
    struct Folder {
        fs::path path =
            fs::temp_directory_path() / ("qv-sim-bare-" + Uuid::random().lowercasedString());
        Folder() { fs::create_directories(path); }
        ~Folder() { fs::remove_all(path); }
    } home;
    const char* path = std::getenv("PATH");
    // Passed in place of the default environment, so nothing of the test's own surroundings
    // reaches the child except PATH.
    const std::vector<std::string> bare{std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                        "HOME=" + home.path.string()};
    const fs::path trust = home.path / "trust";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"as the README starts it", {"--port", "0", "--auto-approve"}},
        {"with a new trust folder", {"--port", "0", "--trust-dir", trust.string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverSimProcess process(c.arguments, bare);
        ASSERT_TRUE(process.started());
        // Its readiness signal; the bound is for a loaded machine.
        const auto port = process.lineStartingWith("listening on port ", 120s);
        ASSERT_TRUE(port.has_value());
        EXPECT_TRUE(acceptsOnLoopback(static_cast<std::uint16_t>(std::stoi(*port))));
        process.signal(SIGTERM);
        const auto status = process.waitForExit();
        ASSERT_TRUE(status.has_value());
        // A clean exit with 0 shows that the binary handled SIGTERM itself. Under the signal's
        // default action WIFEXITED would be false.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    // Only the second case was given this folder, and its process has ended by now. If the file is
    // missing the text stays empty and the check below fails.
    std::ifstream file(trust / "receiver-trust.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("\"signingKey\""), std::string::npos) << text.str();
}

// A host whose trust the receiver's folder already holds, and which trusts
// the receiver back: every connection resumes without a code.
class TrustedHost : public ::testing::Test {
protected:
    // Sets up trust in both directions: the store learns the host's identifier and public key, and
    // the test keeps the receiver's. The store object is gone when this returns, before a test
    // starts the binary on the same folder.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("qv-sim-bin-" + Uuid::random().lowercasedString());
        fs::create_directories(folder_);
        ReceiverTrustStore store(folder_ / "trust");
        store.trustHost(hostID_, hostIdentity_.signingPublicKey());
        receiverID_ = store.deviceID();
        receiverKey_ = store.identity().signingPublicKey();
    }
    // Runs after the test's body, so the child, a local there, has already been ended. The runner
    // is run once more after the cancel to let pending tasks finish while the members they refer
    // to still exist.
    void TearDown() override {
        if (session_) session_->cancel();
        runner_->runUntilIdle();
        fs::remove_all(folder_);
    }

    std::vector<std::string> arguments(std::vector<std::string> more) const {
        // Port 0 lets the system pick a free port, so tests can run side by side; the number is
        // read from the printed line.
        std::vector<std::string> all{"--port", "0", "--trust-dir", (folder_ / "trust").string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    // streamStarted is true for a stream that is already connected, such as a USB tunnel, and
    // false for a TCP stream that has yet to connect.
    void startSession(std::shared_ptr<ControlStream> stream, bool streamStarted) {
        ControlConnection::Options options{
            streamStarted, false, ControlConnectionTimeouts::host(), {}};
        auto connection = ControlConnection::make(runner_, std::move(stream), options);
        session_ = HostPairingSession::make(
            connection, runner_, hostID_, "Brelvane Host · 1A2B", hostIdentity_,
            [this](const DeviceID& id) -> std::optional<Bytes> {
                // Gives a key for the one trusted receiver and nothing for any other identifier.
                if (id == receiverID_) return receiverKey_;
                return std::nullopt;
            },
            true);
        session_->onPaired = [this](PairedPeer peer) { peer_ = std::move(peer); };
        session_->onSecureMessage = [this](DeviceID, ControlMessage message) {
            messages_.push_back(std::move(message));
        };
        session_->onTerminated = [this](std::string reason) { terminated_ = reason; };
        session_->start();
    }

    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*runner_, done); }
    // Searches from the newest message back and returns null if none of that kind has come. The
    // pointer leads into messages_, which may reallocate when another message arrives, so copy
    // what must outlast the next pumpUntil.
    template <Kind K>
    const ControlMessage::Case<K>* last() const {
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
            if (auto* found = it->getIf<K>()) return found;
        }
        return nullptr;
    }

    // Resumes, begins a display session, and sees its channels announced.
    void beginDisplaySession() {
        // Waits for either outcome, so a refused pairing fails at once with its reason instead of
        // running to the time limit.
        ASSERT_TRUE(pumpUntil([&] { return peer_.has_value() || terminated_.has_value(); }));
        ASSERT_TRUE(peer_.has_value()) << terminated_.value_or("");
        EXPECT_EQ(peer_->id, receiverID_);
        session_->sendSecureMessage(ControlMessage::make<Kind::beginDeviceSession>(
            DeviceSessionRequest{Uuid::random(), receiverID_, DeviceSessionRoles::display}));
        // The receiver must send its descriptor and its ready message before this one, as both are
        // read next without another wait.
        ASSERT_TRUE(pumpUntil([&] { return last<Kind::cursorChannelReady>() != nullptr; }));
        EXPECT_EQ(last<Kind::receiverDescriptor>()->payload.id, receiverID_);
        EXPECT_NE(last<Kind::receiverReady>()->videoPort, 0);
    }

    // SIGTERM: the host hears why, and the binary ends cleanly.
    void stopAndHearTheGoodbye(ReceiverSimProcess& process) {
        process.signal(SIGTERM);
        // The goodbye is awaited before the exit because waitForExit does not pump the runner, and
        // the message would not be delivered meanwhile.
        ASSERT_TRUE(pumpUntil([&] { return last<Kind::disconnect>() != nullptr; }));
        EXPECT_EQ(last<Kind::disconnect>()->reason, SimulatedReceiver::kStopReason);
        const auto status = process.waitForExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }

    fs::path folder_;
    DeviceIdentity hostIdentity_;
    DeviceID hostID_ = DeviceID::random();
    DeviceID receiverID_;
    Bytes receiverKey_;
    // Declared before the runner and the session, so it is destroyed after them; the streams are
    // made on its context.
    IoRuntime runtime_{2};
    std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<HostPairingSession> session_;
    std::optional<PairedPeer> peer_;
    std::vector<ControlMessage> messages_;
    std::optional<std::string> terminated_;
};

TEST_F(TrustedHost, TypedAddressThenSigtermSendsTheGoodbye) {
    ReceiverSimProcess process(arguments({}));
    ASSERT_TRUE(process.started());
    const auto port = process.lineStartingWith("listening on port ");
    ASSERT_TRUE(port.has_value());

    startSession(makeTcpControlStream(runtime_.context(), "127.0.0.1",
                                      static_cast<std::uint16_t>(std::stoi(*port))),
                 false);
    beginDisplaySession();
    stopAndHearTheGoodbye(process);
}

TEST_F(TrustedHost, ReportsTheOutputLatencyItWasGivenAndRefusesBadSoundOptions) {
    // Gives well-formed values for the options whose malformed values are refused further down,
    // and shows that the receiver still starts and plays with them.
    ReceiverSimProcess process(
        arguments({"--program-audio", "--output-latency-ms", "25", "--fault", "underrun,after=3",
                   "--remote", "skin=ocean@2", "--timetable", "tone"}));
    ASSERT_TRUE(process.started());
    const auto port = process.lineStartingWith("listening on port ");
    ASSERT_TRUE(port.has_value());
    startSession(makeTcpControlStream(runtime_.context(), "127.0.0.1",
                                      static_cast<std::uint16_t>(std::stoi(*port))),
                 false);
    // No device session is requested here, so this one wait covers the connection, the resumed
    // pairing and the announcement.
    ASSERT_TRUE(pumpUntil([&] { return last<Kind::programAudioReady>() != nullptr; }));
    // A copy, since the messages that arrive later may move the original.
    const auto ready = *last<Kind::programAudioReady>();
    const Uuid session = Uuid::random();
    // The token must be the one the receiver has just announced. The volume of 0.8 comes back in
    // the status and is printed with two decimals.
    const ProgramAudioConfiguration configuration{
        session, receiverID_, ready.audioSessionToken, 7, {1.0, 1.0}, 0.8, 430, {}, {}, {}, {}, 0};
    session_->sendSecureMessage(ControlMessage::make<Kind::programAudio>(
        ProgramAudioControl{ProgramAudioControl::Start{configuration}}));
    ASSERT_TRUE(pumpUntil([&] { return last<Kind::programAudioStatus>() != nullptr; }));
    const auto status = last<Kind::programAudioStatus>()->payload;
    EXPECT_EQ(status.phase, ProgramAudioStatusPhase::ready);
    EXPECT_EQ(status.sessionID, session);
    EXPECT_EQ(status.outputVolume, 0.8);
    EXPECT_EQ(status.outputLatencyMilliseconds, 25.0);
    // Its user sees what it was told.
    EXPECT_EQ(process.lineStartingWith("sound: start, volume "), "0.80");
    stopAndHearTheGoodbye(process);

    // Each entry spoils one option: a number the binary does not accept, an unknown word, or a
    // missing value.
    for (const auto& bad :
         std::vector<std::vector<std::string>>{{"--output-latency-ms", "1000.5"},
                                               {"--output-latency-ms", "-1"},
                                               {"--fault", "overheat"},
                                               {"--fault", "failed,reason=exploded"},
                                               {"--remote", "jump@1"},
                                               {"--remote", "volume=2@1"},
                                               {"--timetable", "sound"},
                                               {"--fault"}}) {
        SCOPED_TRACE(bad.front() + " " + bad.back());
        ReceiverSimProcess refused(arguments(bad));
        ASSERT_TRUE(refused.started());
        // No signal is sent: the binary has to end by itself, and exit code 2 tells a refused
        // command line from a clean stop, which gives 0.
        const auto exit = refused.waitForExit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 2) << *exit;
    }
}

TEST_F(TrustedHost, TheSimulatedCableListsTheReceiverAndTunnelsToIt) {
    const auto socketPath = folder_ / "usbmuxd";
    ReceiverSimProcess process(arguments({"--usbmux-socket", socketPath.string()}));
    ASSERT_TRUE(process.started());
    // The binary must have the cable's socket open by the time it prints this line, since the
    // client uses it straight away.
    ASSERT_TRUE(process.lineStartingWith("listening on port ").has_value());

    auto client =
        USBMuxClient::create(runtime_.context(), runtime_.makeQueue("app.quorvel.usbmux.client"),
                             5.0, socketPath.string());
    // The result arrives through a callback, so it is passed to the test through a promise. The
    // bounded wait turns a lost answer into a failure instead of a hang. The handler may run only
    // once, because a second set_value throws.
    std::promise<USBMuxDeviceListResult> listed;
    client->listDevices(
        [&](USBMuxDeviceListResult result) { listed.set_value(std::move(result)); });
    auto devices = listed.get_future();
    ASSERT_EQ(devices.wait_for(30s), std::future_status::ready);
    const auto list = devices.get();
    // The failure is read only when the assertion fails, since the streamed text is not evaluated
    // otherwise. Reading the wrong alternative of the variant would throw.
    ASSERT_TRUE(std::holds_alternative<std::vector<USBMuxDevice>>(list))
        << describe(std::get<USBMuxFailure>(list));
    const auto& found = std::get<std::vector<USBMuxDevice>>(list);
    ASSERT_EQ(found.size(), 1u);
    // The cable's serial number is the receiver's identifier, without dashes.
    auto serial = receiverID_.rawValue.uuidString();
    // The 36 characters of a UUID string become 32 once its four dashes are gone.
    std::erase(serial, '-');
    EXPECT_EQ(found[0].serialNumber, serial);

    std::promise<USBMuxTunnelResult> tunnel;
    // Asks for the fixed control port, not the one the binary printed. The simulated cable has to
    // lead that request to the receiver.
    client->connect(found[0], USBMuxPorts::control,
                    [&](USBMuxTunnelResult result) { tunnel.set_value(std::move(result)); });
    auto opened = tunnel.get_future();
    ASSERT_EQ(opened.wait_for(30s), std::future_status::ready);
    auto result = opened.get();
    ASSERT_TRUE(std::holds_alternative<USBMuxTunnel>(result))
        << describe(std::get<USBMuxFailure>(result));
    // The tunnel is already connected, so the stream counts as started. From here on the session
    // runs just as over TCP.
    startSession(adoptLocalControlStream(std::move(std::get<USBMuxTunnel>(result)), "usb"), true);
    beginDisplaySession();
    stopAndHearTheGoodbye(process);
}

// What a browse has found so far; handlers run on Avahi's thread.
class BrowseProbe {
public:
    // Each call replaces the whole list, so a service missing from the new results is forgotten.
    void publish(const std::vector<ServiceBrowseResult>& results) {
        std::lock_guard lock(mutex_);
        results_ = results;
        changed_.notify_all();
    }
    // Keeps waiting while the name is known but its TXT record is not, so a caller may use the
    // record without checking. Results published before the call count too, because the condition
    // is tested before the first wait. The result is a copy and stays valid after the lock is
    // released.
    std::optional<ServiceBrowseResult> waitForNamed(const std::string& name,
                                                    std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        std::optional<ServiceBrowseResult> found;
        changed_.wait_for(lock, bound, [&] {
            for (const auto& result : results_) {
                if (result.service.name == name && result.txtRecord) found = result;
            }
            return found.has_value();
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ServiceBrowseResult> results_;
};

TEST_F(TrustedHost, AdvertisedItIsFoundByItsTagAndQRAnswerAndConnected) {
    if (auto reason = testing::PrivateAvahiDaemon::unavailableReason()) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(*reason);
    }
    testing::PrivateAvahiDaemon daemon;
    ASSERT_TRUE(daemon.waitForBus(20s)) << daemon.log();
    // For this process's browser and, through its environment, the binary.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.busAddress().c_str(), 1);
    // One instant serves to make the invitation, to write its URL and to verify the answer, so a
    // slow run cannot make it expire in this process's checks.
    const auto now = std::chrono::system_clock::now();
    const auto invitation = QRPairingInvitation::make(hostIdentity_.signingPublicKey(), now);
    // A name as a user might type it: the advertised one is cleaned.
    ReceiverSimProcess process(arguments(
        {"--advertise", "--name", "  거실\tiPad  ", "--qr-url", invitation.pairingURL(now)}));
    ASSERT_TRUE(process.started());
    const auto port = process.lineStartingWith("listening on port ");
    ASSERT_TRUE(port.has_value());

    {
        auto discovery = std::make_shared<AvahiServiceDiscovery>();
        // Declared before the browse handle, so it is destroyed after it; the handler refers to
        // it.
        BrowseProbe probe;
        auto browse = discovery->browse(
            std::string(kDiscoveryServiceType),
            {nullptr,
             [&](const std::vector<ServiceBrowseResult>& results) { probe.publish(results); }});
        // The outer spaces are gone and the tab has become a single space.
        const auto found = probe.waitForNamed("거실 iPad", 60s);
        ASSERT_TRUE(found.has_value()) << daemon.log();
        // The tag is computed here from the receiver's identifier and public key alone, so a host
        // that holds both can recognize the receiver before it connects.
        EXPECT_EQ(parseTrustedDiscoveryTag(*found->txtRecord),
                  TrustedDiscoveryIdentity::tag(receiverID_.rawValue, receiverKey_));
        const auto answer = parseQRPairingAdvertisement(*found->txtRecord);
        ASSERT_TRUE(answer.has_value());
        EXPECT_NO_THROW(invitation.verifyAdvertisement(*answer, now));
        // Goes further than the check above: it also ties the answer to this receiver's identifier
        // and key.
        EXPECT_NO_THROW(invitation.verifyReceiverBinding(receiverID_, receiverKey_, *answer, now));

        std::promise<ServiceResolutionResult> resolved;
        auto resolving = discovery->resolve(
            found->service, [&](const ServiceResolutionResult& r) { resolved.set_value(r); });
        auto future = resolved.get_future();
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        const auto result = future.get();
        ASSERT_TRUE(std::holds_alternative<ServiceResolution>(result));
        const auto& resolution = std::get<ServiceResolution>(result);
        // The advertised port must be the one the system chose, not the 0 from the command line.
        EXPECT_EQ(std::to_string(resolution.port), *port);
        ASSERT_FALSE(resolution.addresses.empty());
        startSession(
            makeTcpControlStream(runtime_.context(), resolution.addresses[0], resolution.port),
            false);
        beginDisplaySession();
        EXPECT_EQ(last<Kind::receiverDescriptor>()->payload.name, "거실 iPad");
        stopAndHearTheGoodbye(process);
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// One host of the world test: its session to one receiver and what it heard.
struct WorldHost {
    DeviceID receiverID;
    Bytes receiverKey;
    std::shared_ptr<HostPairingSession> session;
    std::optional<PairedPeer> peer;
    std::vector<ControlMessage> messages;
    Uuid deviceSession = Uuid::random();
    // Made once for each host and used in the clock calibration, the prepare and the begin, which
    // must all name the same one.
    Uuid calibration = Uuid::random();

    // Works like the fixture's last, on this host's own messages; the pointer is good only until
    // the next message arrives.
    template <Kind K>
    const ControlMessage::Case<K>* last() const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (auto* found = it->getIf<K>()) return found;
        }
        return nullptr;
    }
};

// The world's listener claps for three receivers of one process, each bound
// by its own host to a device session and an acknowledged clock
// calibration; the process places the listener from what they heard and
// prints it beside the truth.
TEST_F(TrustedHost, AWorldsListenerIsPlacedFromWhatItsReceiversHeard) {
    // The ports are awaited in this order, and lineStartingWith drops what it passes over, so the
    // names must follow the order in which the binary prints them.
    const std::vector<std::string> names{"Left", "Right", "Back"};
    // The callbacks keep references to the hosts. Held by pointer, they stay at their addresses
    // while the vector grows.
    std::vector<std::unique_ptr<WorldHost>> hosts;
    for (const auto& name : names) {
        // Each receiver has its own trust folder, named after it, below the one folder given to
        // the process.
        ReceiverTrustStore store(folder_ / "world-trust" / name);
        store.trustHost(hostID_, hostIdentity_.signingPublicKey());
        auto& host = *hosts.emplace_back(std::make_unique<WorldHost>());
        host.receiverID = store.deviceID();
        host.receiverKey = store.identity().signingPublicKey();
    }
    const auto world = folder_ / "world.json";
    {
        // The enclosing block closes the file, and so writes it out in full, before the process
        // starts and reads it.
        std::ofstream out(world);
        // Right's microphone reports sound 12 ms late. At 343.2 m/s that equals about 4.1 m, so
        // the listener can only be placed within 10 cm if the latency is allowed for.
        out << R"({"room": {"speedOfSoundMetersPerSecond": 343.2},
            "receivers": [{"name": "Left", "place": {"x": -1.5, "y": -1}},
                          {"name": "Right", "place": {"x": 1.5, "y": -1},
                           "acoustic": {"inputLatencyMilliseconds": 12}},
                          {"name": "Back", "place": {"x": 0, "y": 1.5}}],
            "listener": {"place": {"x": 0.2, "y": 0.1}, "cue": "handClap"}})";
    }
    ReceiverSimProcess process({"--world", world.string(), "--trust-dir",
                                (folder_ / "world-trust").string(), "--auto-approve"});
    ASSERT_TRUE(process.started());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto port = process.lineStartingWith("[" + names[i] + "] listening on port ");
        ASSERT_TRUE(port.has_value()) << names[i];
        auto& host = *hosts[i];
        auto connection = ControlConnection::make(
            runner_,
            makeTcpControlStream(runtime_.context(), "127.0.0.1",
                                 static_cast<std::uint16_t>(std::stoi(*port))),
            {false, false, ControlConnectionTimeouts::host(), {}});
        // The fixture's startSession keeps a single session, so the three are built here, all on
        // the same runner.
        host.session = HostPairingSession::make(
            connection, runner_, hostID_, "Brelvane Host · 1A2B", hostIdentity_,
            [&host](const DeviceID& id) -> std::optional<Bytes> {
                if (id == host.receiverID) return host.receiverKey;
                return std::nullopt;
            },
            true);
        host.session->onPaired = [&host](PairedPeer peer) { host.peer = std::move(peer); };
        host.session->onSecureMessage = [&host](DeviceID, ControlMessage message) {
            host.messages.push_back(std::move(message));
        };
        host.session->start();
    }
    // What the host's flow does before it asks a receiver to listen.
    for (auto& host : hosts) {
        ASSERT_TRUE(pumpUntil([&] { return host->peer.has_value(); }));
        host->session->sendSecureMessage(
            ControlMessage::make<Kind::beginDeviceSession>(DeviceSessionRequest{
                host->deviceSession, host->receiverID, DeviceSessionRoles::audio}));
        ASSERT_TRUE(pumpUntil([&] { return host->last<Kind::programAudioReady>() != nullptr; }));
        const auto token = host->last<Kind::programAudioReady>()->audioSessionToken;
        const Uuid audioSession = Uuid::random();
        host->session->sendSecureMessage(
            ControlMessage::make<Kind::programAudio>(ProgramAudioControl{
                ProgramAudioControl::Start{ProgramAudioConfiguration{audioSession,
                                                                     host->receiverID,
                                                                     token,
                                                                     7,
                                                                     {1.0, 1.0},
                                                                     0.8,
                                                                     430,
                                                                     {},
                                                                     {},
                                                                     {},
                                                                     {},
                                                                     0}}}));
        // The calibration maps the clock onto itself: the same reading on both sides, offset 0 and
        // rate 1. That fits two processes on one machine, which share its steady clock.
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        host->session->sendSecureMessage(
            ControlMessage::make<Kind::programAudio>(ProgramAudioControl{
                ProgramAudioControl::ClockCalibration{{audioSession,
                                                       host->receiverID,
                                                       token,
                                                       Uuid::random(),
                                                       host->calibration,
                                                       {now, now, 0, 1, 0.3, 0.95}}}}));
        // The start alone may already have brought a status, so the wait is for one that names
        // this calibration. The prepare below refers to it.
        ASSERT_TRUE(pumpUntil([&] {
            const auto* status = host->last<Kind::programAudioStatus>();
            return status && status->payload.clockCalibrationID == host->calibration;
        }));
    }
    const ListenerLocalizationRequest request{
        Uuid::random(), Uuid::random(), ListenerAcousticCue::handClap, {-3, 3, -3, 3}, false};
    // Stays empty until a first status has come. An empty optional equals no phase, so the waits
    // below simply go on.
    const auto phase = [](const WorldHost& host) -> std::optional<ListenerLocalizationPhase> {
        const auto* status = host.last<Kind::listenerLocalizationStatus>();
        if (!status) return std::nullopt;
        return status->payload.phase;
    };
    // The longest window: on real time, a loaded machine may spread the
    // begins apart, and the first receiver must still hear the clap that
    // follows the last.
    for (auto& host : hosts) {
        host->session->sendSecureMessage(ControlMessage::make<Kind::listenerLocalization>(
            ListenerLocalizationControl{ListenerLocalizationControl::Prepare{
                {request, host->deviceSession, host->receiverID, host->calibration, 1, 3000, true,
                 true}}}));
    }
    // All receivers must be ready before the first begin goes out. The begins then follow one
    // another with no wait between them.
    for (auto& host : hosts) {
        ASSERT_TRUE(pumpUntil([&] { return phase(*host) == ListenerLocalizationPhase::ready; }));
    }
    for (auto& host : hosts) {
        host->session->sendSecureMessage(ControlMessage::make<Kind::listenerLocalization>(
            ListenerLocalizationControl{ListenerLocalizationControl::Begin{
                request.sessionID, request.challengeID, host->deviceSession, host->receiverID,
                host->calibration}}));
    }
    for (auto& host : hosts) {
        ASSERT_TRUE(
            pumpUntil([&] { return phase(*host) == ListenerLocalizationPhase::completed; }));
        EXPECT_NE(host->last<Kind::listenerArrivalObservation>(), nullptr);
    }
    // The opening bracket belongs to the prefix, so the text returned starts with the first
    // coordinate.
    const auto position = process.lineStartingWith("[listener] position (");
    ASSERT_TRUE(position.has_value());
    std::cout << "    [listener] position (" << *position << "\n";
    EXPECT_NE(position->find("readyForGeometryReview; the listener stands at (0.20, 0.10) m"),
              std::string::npos)
        << *position;
    // "..., 0.03 m away": within 10 cm of the truth.
    const auto away = position->rfind(", ");
    // The coordinates contain ", " as well, so the search runs from the end. Two characters
    // further on stands the distance, and stod stops at the blank before the unit.
    ASSERT_NE(away, std::string::npos);
    EXPECT_LT(std::stod(position->substr(away + 2)), 0.1) << *position;
    // One delay per speaker, in the order they became ready.
    std::vector<std::string> delayed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto delay = process.lineStartingWith("[listener]   ");
        ASSERT_TRUE(delay.has_value()) << i;
        std::cout << "    [listener]   " << *delay << "\n";
        EXPECT_NE(delay->find(": delay "), std::string::npos) << *delay;
        EXPECT_NE(delay->find("; truly delay "), std::string::npos) << *delay;
        // Keeps what stands before the first colon, the speaker's name.
        delayed.push_back(delay->substr(0, delay->find(':')));
    }
    // The order of becoming ready varies from run to run, so only the set of names is compared.
    std::sort(delayed.begin(), delayed.end());
    EXPECT_EQ(delayed, (std::vector<std::string>{"Back", "Left", "Right"}));
    // These sessions are unknown to TearDown, which looks only at session_, so they are cancelled
    // here while their hosts still exist. The host side leaves first, so no goodbye is awaited.
    for (auto& host : hosts) host->session->cancel();
    process.signal(SIGTERM);
    const auto status = process.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
