// quorvel-receiver-sim: a companion receiver for tests, the demo and users
// without a device. It listens for hosts (on a typed address, as a discovered
// service, over a simulated USB cable), shows its six-digit code, approves
// locally (automatically or by asking on stdin), pairs, keeps the host's trust
// for later resumption, and serves the device session a host begins.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/pairing/qr_pairing_invitation.hpp"
#include "core/protocol/receiver_discovery_name.hpp"
#include "hostkit/discovery/avahi_service_discovery.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "hostkit/secrets/libsecret_secret_store.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "tools/receiver-sim/receiver_trust_store.hpp"
#include "tools/receiver-sim/room_geometry_act.hpp"
#include "tools/receiver-sim/simulated_usbmuxd.hpp"
#include "tools/receiver-sim/world_receivers.hpp"
#include "transport/control/control_listener.hpp"
#include "transport/control/control_path_log.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/discovery/receiver_advertiser.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace {

using namespace quorvel;

// The command line after parsing. `receiver` is passed on to the simulated receiver or receivers,
// while the fields around it steer main() and runWorld(). An empty optional means the option was
// not given, and the part of the program that depends on it is then not started.
struct Options {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = ControlListener::kDefaultPort;
    bool once = false;
    bool advertise = false;
    // Tells a typed --listen apart from the default, since the address itself may be the same in
    // both cases. parse() needs the difference to choose the channels' bind address.
    bool listenGiven = false;
    std::optional<std::string> qrURL;
    std::optional<std::string> usbmuxSocket;
    std::optional<std::string> trustDirectory;
    std::optional<std::string> worldFile;
    bool roomGeometry = false;
    // Just the path. main() loads it after parsing and stores the result in receiver.inputScript,
    // so a faulty script is reported line by line and not as an option with an invalid value.
    std::optional<std::string> inputScript;
    SimulatedReceiver::Options receiver;
};

// Goes to standard output because help that was asked for is a result, not an error. The defaults
// named in the text are set elsewhere, the panel size and refresh rate in parse() and the address
// in Options, so a changed default has to be changed here too.
void usage() {
    std::cout
        << "usage: quorvel-receiver-sim [options]\n"
           "  --port N             TCP port to listen on (default 51349)\n"
           "  --listen ADDRESS     address to bind (default 127.0.0.1)\n"
           "  --auto-approve       approve every code-verified host without asking\n"
           "  --trust-dir DIR      keep this receiver's identity and trusted hosts in DIR\n"
           "                       (made 0700 when missing; a folder that other users may\n"
           "                       write into is refused, and its mode never changed). The\n"
           "                       identity's private key goes to the Secret Service when\n"
           "                       one runs, else into DIR/receiver-trust.json (0600)\n"
           "  --name NAME          the receiver's display name\n"
           "  --once               exit when the first session ends\n"
           "  --advertise          publish this receiver over DNS-SD (Avahi) with its\n"
           "                       trusted discovery tag; it then listens on every address\n"
           "  --qr-url URL         answer the host's QR invitation (its pairing URL) in the\n"
           "                       advertisement, and pair only with that host\n"
           "  --usbmux-socket PATH be attached by a simulated USB cable: a USB multiplexing\n"
           "                       daemon on PATH that lists this receiver and tunnels to it\n"
           "  --native-size WxH    panel size in pixels (default 1280x720, which a host's\n"
           "                       software encoder keeps up with)\n"
           "  --refresh HZ         panel refresh rate (default 60)\n"
           "  --no-hevc            no hardware HEVC decoding\n"
           "  --memory-gib N       physical memory (default 8)\n"
           "  --platform NAME      iPadOS (default), iOS or macOS\n"
           "  --video-ready never  never confirm a stream configuration (tests)\n"
           "  --frames-dir DIR     decode the video and keep the latest picture as\n"
           "                       DIR/latest.png\n"
           "  --dump-stream FILE   write the video elementary stream it received to FILE\n"
           "                       (Annex B, from the first key frame)\n"
           "  --program-audio      offer a program-audio channel as soon as a host pairs\n"
           "                       (for hosts that begin no device session)\n"
           "  --clock-offset-ms MS    this receiver's clock ahead of the host's by MS\n"
           "  --clock-drift-ppm PPM   and running fast by PPM parts per million\n"
           "  --output-latency-ms MS  its output's latency, reported when sound starts\n"
           "                       (default 10)\n"
           "  --fault FAULT        misbehave on program audio (repeatable): FAULT is\n"
           "                       KIND[,after=SECONDS][,times=N][,reason=FAILURE], KIND\n"
           "                       underrun, concealment, failed or withhold-ack; SECONDS\n"
           "                       count from the first start of sound\n"
           "  --remote ACTION      what its user does (repeatable), seconds after sound\n"
           "                       first played here: pause@S, play@S, volume=V@S,\n"
           "                       skin=STYLE@S\n"
           "  --timetable tone     count the seconds of --fault and --remote from the first\n"
           "                       block it plays aloud instead\n"
           "  --wav PATH           write what it played to PATH (and PATH.blocks)\n"
           "  --input-script FILE  drive the computer once granted input: timed lines of\n"
           "                       move, rel, rel-json, click, press, release, key, type,\n"
           "                       text, scroll, touch, silence, flood, replay, window,\n"
           "                       release-all, close-cursor, cursor-ready and the faults\n"
           "                       foreign-grant, unissued-ack, ungranted-ack,\n"
           "                       other-display, beyond-descriptor\n"
           "                       (tools/receiver-sim/input/input_script.hpp)\n"
           "  --no-input           never ask to drive the computer\n"
           "  --closed-cursor-port announce the cursor channel with its ports closed\n"
           "  --cable-cursor-port N over the cable, announce cursor port N, not 51351\n"
           "  --world FILE         run the receivers FILE describes, in one simulated room,\n"
           "                       each on its own port (tools/receiver-sim/room/world-file.md)\n"
           "  --room-geometry      range four speakers and a listening device of a built-in\n"
           "                       room on virtual time, solve their geometry, print it\n"
           "                       beside the room's truth and exit\n"
           "  -h, --help           print this help\n";
}

// Accepts a text only when strtod consumes it whole and the result is finite. "12.5" gives 12.5;
// "12ms" stops at the m and gives none; "inf", "nan" and an overflowing "1e999" fail the finite
// test.
std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The first test is needed for an empty text: there `end` already stands on the terminator, so
    // the second test alone would let it pass as 0.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Both bounds are inclusive. The text goes through number(), so a whole value in any notation
// counts: with the bounds 0 and 65535, "80.0" gives 80 and "1e3" gives 1000, while "80.5" differs
// from its floor and "-1" lies below the range.
std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t low,
                                        std::int64_t high) {
    auto value = number(text);
    if (!value || *value != std::floor(*value) || *value < static_cast<double>(low) ||
        *value > static_cast<double>(high)) {
        return std::nullopt;
    }
    // The range was checked on the double first, because converting a double that does not fit the
    // integer type is undefined behaviour.
    return static_cast<std::int64_t>(*value);
}

// None when an argument is unknown or its value is missing or out of range;
// `refused` then names it. `--help` is asked for through `help`.
std::optional<Options> parse(int argc, char** argv, std::string& refused, bool& help) {
    // Arguments are read from left to right. A repeated option replaces its earlier value, except
    // --fault and --remote, which add to their lists.
    Options options;
    auto& receiver = options.receiver;
    auto& hardware = receiver.hardware;
    // The simulated panel's defaults, set before the loop so that --native-size and --refresh can
    // replace them.
    hardware.nativeWidth = 1280;
    hardware.nativeHeight = 720;
    hardware.refreshRate = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Noted before anything can fail, so each failing return below leaves the option's name
        // here. It is the option and not its value: for "--port abc" the message names --port.
        refused = arg;
        if (arg == "--help" || arg == "-h") {
            // Returns none just as an error does, so the caller has to look at `help` first.
            // Arguments before --help must still be valid; those after it are not looked at.
            help = true;
            return std::nullopt;
        }
        std::optional<std::string> value;
        // Takes the following argument as the option's value and moves `i` past it, so that the
        // loop does not read it as an option. Its content is not examined: "--name --once" sets
        // the name to "--once".
        auto next = [&]() -> bool {
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        // Options without a value must stand above the branch that calls next(), or they would
        // swallow the argument after them. Options with a value must stand below it, or `value`
        // would still be empty when they read it.
        if (arg == "--auto-approve") {
            receiver.autoApprove = true;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--advertise") {
            options.advertise = true;
        } else if (arg == "--no-hevc") {
            hardware.supportsHEVC = false;
        } else if (arg == "--program-audio") {
            receiver.offersProgramAudioOnPairing = true;
        } else if (arg == "--room-geometry") {
            options.roomGeometry = true;
        } else if (arg == "--no-input") {
            receiver.asksForInput = false;
        } else if (arg == "--closed-cursor-port") {
            receiver.closesCursorPorts = true;
        } else if (!next()) {
            // Reached when an option that is not one of the flags above is the last argument.
            // Otherwise the call in the condition has filled `value`, which the branches below
            // dereference without a further test.
            return std::nullopt;
        } else if (arg == "--port") {
            // 0 is accepted and leaves the choice of a free port to the system. This is why main()
            // prints the port it got from the listener or advertiser and not this one.
            auto port = wholeNumber(*value, 0, 65535);
            if (!port) return std::nullopt;
            options.port = static_cast<std::uint16_t>(*port);
        } else if (arg == "--cable-cursor-port") {
            auto port = wholeNumber(*value, 0, 65535);
            if (!port) return std::nullopt;
            receiver.cableCursorPort = static_cast<std::uint16_t>(*port);
        } else if (arg == "--listen") {
            options.listenAddress = *value;
            options.listenGiven = true;
        } else if (arg == "--trust-dir") {
            options.trustDirectory = *value;
        } else if (arg == "--name") {
            receiver.name = *value;
        } else if (arg == "--qr-url") {
            options.qrURL = *value;
        } else if (arg == "--usbmux-socket") {
            options.usbmuxSocket = *value;
        } else if (arg == "--native-size") {
            // Splits at the first x: "1920x1080" gives 1920 and 1080. A missing side, as in
            // "1920x", leaves an empty text that wholeNumber() refuses. Each side may go up to
            // 1048576.
            const auto x = value->find('x');
            if (x == std::string::npos) return std::nullopt;
            auto width = wholeNumber(value->substr(0, x), 1, 1 << 20);
            auto height = wholeNumber(value->substr(x + 1), 1, 1 << 20);
            if (!width || !height) return std::nullopt;
            hardware.nativeWidth = *width;
            hardware.nativeHeight = *height;
        } else if (arg == "--refresh") {
            auto rate = wholeNumber(*value, 1, 1000);
            if (!rate) return std::nullopt;
            hardware.refreshRate = *rate;
        } else if (arg == "--memory-gib") {
            // Fractions are allowed: 0.5 becomes 536870912 bytes. The upper limit of 1024 GiB is
            // 2^40 bytes, far within the 64-bit integer.
            auto gib = number(*value);
            if (!gib || *gib <= 0 || *gib > 1024) return std::nullopt;
            hardware.physicalMemoryBytes = static_cast<std::uint64_t>(*gib * (1ull << 30));
        } else if (arg == "--platform") {
            if (*value == "iPadOS") {
                hardware.platform = DevicePlatform::iPadOS;
            } else if (*value == "iOS") {
                hardware.platform = DevicePlatform::iOS;
            } else if (*value == "macOS") {
                hardware.platform = DevicePlatform::macOS;
            } else {
                return std::nullopt;
            }
        } else if (arg == "--video-ready") {
            // "never" is the one value there is; leaving the option out keeps the confirmations.
            if (*value != "never") return std::nullopt;
            receiver.answersStreamConfigurationReady = false;
        } else if (arg == "--frames-dir") {
            receiver.framesDirectory = *value;
        } else if (arg == "--dump-stream") {
            receiver.streamDump = *value;
        } else if (arg == "--clock-offset-ms" || arg == "--clock-drift-ppm") {
            // Both clock options share this branch, and the same test picks the limit and the
            // field. The offset may reach 1,000,000 ms (1000 s) either way, the drift 1000 ppm,
            // which is 1 ms per second. Negative values put the receiver's clock behind the host's
            // or make it run slow.
            auto v = number(*value);
            if (!v || std::fabs(*v) > (arg == "--clock-offset-ms" ? 1e6 : 1000)) {
                return std::nullopt;
            }
            (arg == "--clock-offset-ms" ? receiver.clockOffsetMilliseconds
                                        : receiver.clockDriftPartsPerMillion) = *v;
        } else if (arg == "--output-latency-ms") {
            auto latency = number(*value);
            if (!latency || *latency < 0 || *latency > 1000) return std::nullopt;
            receiver.outputLatencyMilliseconds = *latency;
        } else if (arg == "--fault") {
            auto fault = SimulatedProgramAudioFault::parse(*value);
            if (!fault) return std::nullopt;
            receiver.audioFaults.push_back(*fault);
        } else if (arg == "--remote") {
            auto action = SimulatedRemoteAction::parse(*value);
            if (!action) return std::nullopt;
            receiver.remoteActions.push_back(*action);
        } else if (arg == "--timetable") {
            if (*value != "tone") return std::nullopt;
            receiver.timetable = SimulatedProgramAudioTimetable::tone;
        } else if (arg == "--wav") {
            receiver.wavPath = *value;
        } else if (arg == "--world") {
            options.worldFile = *value;
        } else if (arg == "--input-script") {
            options.inputScript = *value;
        } else {
            // An unknown option that is followed by another argument ends here. next() has already
            // moved past that argument, but `refused` still holds the option.
            return std::nullopt;
        }
    }
    // An advertised receiver is reached on any of its addresses, and so
    // must its channels be.
    receiver.channelBindAddress =
        options.listenGiven || !options.advertise ? options.listenAddress : "0.0.0.0";
    // The bind address is settled after the loop, so the order of --listen and --advertise does
    // not matter. A typed --listen wins even beside --advertise, --advertise alone opens the
    // channels on every address, and with neither they stay on the loopback default.
    return options;
}

// Lines come from the main thread, the I/O threads and the threads that wait for an approval; the
// lock keeps them from mixing. Messages written straight to std::cerr do not take it.
std::mutex outputMutex;

// Flushes after each line, so that a test reading through a pipe sees it at once and not when a
// buffer fills.
void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

// Set by the SIGINT and SIGTERM handlers. A handler may not take a lock or notify a condition
// variable, so it just stores the flag, and the waiting loops poll it.
std::atomic<bool> interrupted{false};
// Set by SIGUSR1: the world's receivers start their moves that wait for it.
std::atomic<bool> moveSignalled{false};

// The USB multiplexer's own number for the one attached device.
constexpr std::uint32_t kCableDeviceNumber = 1;

// The receivers of a world file, until a signal stops the process.
int runWorld(const Options& options, LibsecretSecretStore& secrets) {
    SimulationWorld world;
    try {
        // A world that cannot be loaded counts as bad input and ends with status 2, as a refused
        // option does. Failing to set up its receivers below gives 1.
        world = SimulationWorld::load(*options.worldFile);
    } catch (const SimulationWorldError& error) {
        std::cerr << "quorvel-receiver-sim: " << error.what() << std::endl;
        return 2;
    }
    // A thread per receiver beside the first: one receiver's video does not
    // hold back another's control messages, whose arrival its device clock
    // stamps.
    auto runtime =
        std::make_unique<IoRuntime>(std::max<std::size_t>(2, world.receivers.size() + 1));
    // Declared after the runtime, so that an early return destroys the receivers before the
    // runtime they were built on, in the same order as the explicit resets at the end.
    std::unique_ptr<WorldReceivers> receivers;
    try {
        std::optional<std::filesystem::path> trust;
        if (options.trustDirectory) trust = *options.trustDirectory;
        // Of the command line, the receiver options, the listen address and the trust directory
        // reach the world. --port, --once, --qr-url and --usbmux-socket are not read in this mode.
        receivers = std::make_unique<WorldReceivers>(*runtime, world, options.receiver,
                                                     options.listenAddress, trust, &secrets, say);
    } catch (const std::exception& error) {
        std::cerr << "quorvel-receiver-sim: " << error.what() << std::endl;
        return 1;
    }
    // The handlers are installed once the receivers stand. Until then the signals keep their
    // default action, which for SIGUSR1 also ends the process, so a test should not send it
    // earlier.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    // SIGUSR1 plays the moves that wait for it.
    std::signal(SIGUSR1, [](int) { moveSignalled = true; });
    while (!interrupted) {
        // Bounds how late a signal is noticed to about a tenth of a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // exchange() reads and clears the flag in one step, so a signal that arrives while the
        // moves are being started is kept for the next round. Several signals within one sleep
        // count as one.
        if (moveSignalled.exchange(false)) receivers->startSignalledMoves();
    }
    // The receivers get up to three seconds while the runtime still runs, since their hosts can be
    // served no longer once it stops. The runtime object itself goes last because the receivers
    // were given a reference to it.
    receivers->stop(std::chrono::seconds(3));
    runtime->stop();
    receivers.reset();
    runtime.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string refused;
    bool help = false;
    auto options = parse(argc, argv, refused, help);
    // Must come before the test of `options`, which is empty for --help as well; otherwise help
    // would be reported as an error with status 2.
    if (help) {
        usage();
        return 0;
    }
    if (!options) {
        std::cerr << "quorvel-receiver-sim: " << refused
                  << " is unknown or needs a valid value; see quorvel-receiver-sim --help\n";
        return 2;
    }
    // Branches off before a script, a key store or a socket is touched. The other options have no
    // effect here, though they had to parse.
    if (options->roomGeometry) return runRoomGeometryAct(std::cout);
    if (options->inputScript) {
        auto script = InputScript::load(*options->inputScript);
        // Loading gives either a script or a list of errors. All of them are printed before
        // leaving, so that a script can be corrected in one go, and nothing has been opened yet.
        if (auto* errors = std::get_if<std::vector<InputScriptError>>(&script)) {
            for (const auto& error : *errors) {
                std::cerr << "quorvel-receiver-sim: " << *options->inputScript << ": "
                          << error.description() << "\n";
            }
            return 2;
        }
        options->receiver.inputScript = std::get<InputScript>(std::move(script));
    }
    std::unique_ptr<ReceiverTrustStore> store;
    LibsecretSecretStore secrets;
    // The world leaves before the single store below is opened: runWorld() hands the trust
    // directory and the secrets on to its receivers. An input script loaded above goes along in
    // the receiver options.
    if (options->worldFile) {
        options->receiver.pathLog = makeControlPathLog();
        return runWorld(*options, secrets);
    }
    try {
        // Without --trust-dir the store is built with neither a folder nor the Secret Service.
        store = options->trustDirectory
                    ? std::make_unique<ReceiverTrustStore>(*options->trustDirectory, &secrets)
                    : std::make_unique<ReceiverTrustStore>();
        if (options->qrURL) {
            // The current time is passed in along with the URL. An exception from here, like one
            // from the store, ends the program with status 1 before it listens.
            options->receiver.qrInvitation = QRPairingInvitation::fromPairingURL(
                *options->qrURL, std::chrono::system_clock::now());
        }
    } catch (const std::exception& error) {
        std::cerr << "quorvel-receiver-sim: " << error.what() << std::endl;
        return 1;
    }
    options->receiver.pathLog = makeControlPathLog();

    auto runtime = std::make_unique<IoRuntime>(2);
    auto receiver = SimulatedReceiver::create(*runtime, *store, options->receiver);
    try {
        // Checked before any host can connect, so that none is sent a descriptor that fails
        // validation. The status is 2 because the option values shape the descriptor.
        receiver->descriptor().validate();
    } catch (const std::exception& error) {
        std::cerr << "quorvel-receiver-sim: this device would describe itself wrongly: "
                  << error.what() << std::endl;
        return 2;
    }
    // Both callbacks are set before anything listens: a connection may arrive on an I/O thread as
    // soon as a listener exists, and the receiver reads `onLine` without a lock.
    receiver->onLine = say;
    receiver->onApprovalRequest = [](const std::string& hostName,
                                     std::function<void(bool)> answer) {
        say("allow " + hostName + " to use this receiver? [y/N]");
        // Reading stdin blocks for as long as the user takes, so it gets a thread of its own and
        // the caller returns at once. The thread is detached because a pending getline cannot be
        // interrupted, and joining it would hold up the exit.
        std::thread([answer = std::move(answer)] {
            std::string line;
            std::getline(std::cin, line);
            // "y", "Y" and "yes" approve; anything else refuses. At the end of the input `line`
            // stays empty, so a closed stdin also refuses.
            answer(line == "y" || line == "Y" || line == "yes");
        }).detach();
    };

    // One of `listener` and `advertiser` is set, depending on --advertise, and the other stays
    // null, which is why the shutdown below tests them.
    std::shared_ptr<ControlListener> listener;
    std::shared_ptr<ServiceDiscovery> discovery;
    std::shared_ptr<ReceiverAdvertiser> advertiser;
    std::uint16_t port = 0;
    try {
        if (options->advertise) {
            discovery = std::make_shared<AvahiServiceDiscovery>();
            // The advertiser accepts the connections itself, so no ControlListener is made in this
            // mode. Its tag and its answer to a QR invitation come from the receiver, which
            // therefore has to exist by now.
            advertiser = ReceiverAdvertiser::create(
                runtime->context(), runtime->makeQueue("app.quorvel.discovery.advertiser"),
                discovery, std::make_shared<LinuxNetworkInterfaceCatalog>(),
                ReceiverDiscoveryName::serviceInstanceName(options->receiver.name),
                ConnectionPolicy::automatic, receiver->qrAdvertisement(),
                receiver->trustedDiscoveryTag(), options->port);
            // Set before start(), so that the first change of state is not missed. States other
            // than ready and failed are passed over in silence.
            advertiser->onStateChange = [](const DiscoveryState& state) {
                if (std::holds_alternative<DiscoveryState::Ready>(state.value)) {
                    say("advertised as a discoverable receiver");
                } else if (auto* failed = std::get_if<DiscoveryState::Failed>(&state.value)) {
                    say("advertisement failed: " + failed->text);
                }
            };
            advertiser->onConnection = [receiver](asio::ip::tcp::socket socket) {
                std::error_code ignored;
                // Read before the socket is moved away in the next statement. The overload with an
                // error code keeps a peer that has already gone from throwing here; the endpoint
                // is then a default one.
                const auto remote = socket.remote_endpoint(ignored);
                receiver->accept(adoptTcpControlStream(std::move(socket)),
                                 ControlEndpoint{ControlEndpoint::HostPort{
                                     remote.address().to_string(), remote.port()}});
            };
            advertiser->start();
            // Read after start(), because with --port 0 the number is not known before the socket
            // is bound.
            port = advertiser->boundPort();
        } else {
            listener = ControlListener::listen(
                runtime->context(), options->listenAddress, options->port,
                [receiver](std::shared_ptr<ControlStream> stream, ControlEndpoint endpoint) {
                    receiver->accept(std::move(stream), std::move(endpoint));
                });
            port = listener->port();
        }
    } catch (const std::exception& error) {
        std::cerr << "quorvel-receiver-sim: cannot listen: " << error.what() << std::endl;
        return 1;
    }

    std::unique_ptr<SimulatedUSBMuxd> cable;
    std::shared_ptr<ControlListener> cableListener;
    if (options->usbmuxSocket) {
        try {
            cable = std::make_unique<SimulatedUSBMuxd>(*options->usbmuxSocket);
            // The cable's tunnels to the device's control port arrive on a
            // listener of their own, so the receiver knows which hosts came
            // over the cable (as a device knows its USB connections).
            cableListener = ControlListener::listen(
                runtime->context(), "127.0.0.1", 0,
                [receiver](std::shared_ptr<ControlStream> stream, ControlEndpoint endpoint) {
                    receiver->accept(std::move(stream), std::move(endpoint), true);
                });
        } catch (const std::exception& error) {
            std::cerr << "quorvel-receiver-sim: cannot attach the cable: " << error.what()
                      << std::endl;
            return 1;
        }
        // The serial number is the receiver's own.
        auto serial = receiver->deviceID().rawValue.uuidString();
        // Shortens the usual 36 characters of a UUID to its 32 hexadecimal digits.
        std::erase(serial, '-');
        // The device's cursor port is the stream end the latest display
        // session opened.
        cable->setBehavior(SimulatedUSBMuxd::attachedDevice(
            kCableDeviceNumber, serial, USBMuxPorts::control, cableListener->port(),
            [receiver](std::uint16_t devicePort) -> std::uint16_t {
                // The port can change from one display session to the next, so the daemon gets a
                // function to ask and not a fixed number. Device ports other than the cursor's get
                // 0.
                return devicePort == USBMuxPorts::cursor ? receiver->cursorStreamPort() : 0;
            }));
        say("attached over the simulated USB cable at " + *options->usbmuxSocket);
    }

    // From here on an interrupt leads through the orderly shutdown below; before, it ends the
    // process at once.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    // Printed after the cable and the signal handlers are in place, so a test that waits for this
    // line may connect or send a signal straight away.
    say("listening on port " + std::to_string(port));
    // Blocks the main thread while the I/O threads do the work. It returns after a signal or, with
    // --once, after the first link has ended.
    receiver->waitUntilDone([] { return interrupted.load(); }, options->once);
    // Every host hears why the receiver goes before the sockets close.
    receiver->disconnectAll();
    // disconnectAll() has already made accept() refuse newcomers, so a host that connects just
    // before the sockets close is cancelled and not paired.
    if (listener) listener->close();
    if (cableListener) cableListener->close();
    if (advertiser) advertiser->stop();
    // The runtime must still be running here, since the sessions end through it. The bound keeps a
    // host that does not respond from holding the process open.
    if (!receiver->waitUntilAllEnded(std::chrono::seconds(3))) {
        spdlog::warn("a host did not close its session in time");
    }
    // The runtime is stopped before the objects built on it are released, and destroyed after
    // them. The listeners' and the advertiser's callbacks hold the receiver too, so it may outlive
    // its own reset() until they are gone.
    cable.reset();
    runtime->stop();
    receiver.reset();
    advertiser.reset();
    listener.reset();
    cableListener.reset();
    runtime.reset();
    return 0;
}
