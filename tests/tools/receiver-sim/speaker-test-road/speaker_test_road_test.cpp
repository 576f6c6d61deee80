// The left/right speaker test end to end: the host's test flow drives
// simulated receivers standing in one room over loopback pairing sessions,
// on one manual runner, so the room's time is virtual while the sockets are
// real. What the receivers played (their tones' true instants and their
// WAVs) judges what the host asked for; each receiver fault ends in its
// status text.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using FaultKind = SimulatedSpeakerTestFault::Kind;

// One receiver as a test asks for it: its name, its position along the room's x axis and the
// faults it should show. The order in which speakers are listed matters as well, because the road
// offers them to the host in that order.
struct Speaker {
    Speaker(std::string n, double at, std::vector<SimulatedSpeakerTestFault> f = {})
        : name(std::move(n)), x(at), faults(std::move(f)) {}

    std::string name;
    double x = 0;
    std::vector<SimulatedSpeakerTestFault> faults;
};

// Receivers the host already trusts, each paired and in a device session
// with the audio role, and the host's test flow over their sessions.
class SpeakerTestRoad {
public:
    // Builds every receiver with its socket pair and host session first, then opens the audio
    // sessions, and creates the test flow last, when its hooks have complete records to look up.
    // When the constructor is done, a test only has to call start on `test`.
    explicit SpeakerTestRoad(std::vector<Speaker> speakers) {
        room_ = std::make_shared<SimulatedRoom>([r = runner_] { return r->now(); });
        folder_ = std::filesystem::temp_directory_path() /
                  ("speaker-test-road-" + Uuid::random().uuidString());
        std::filesystem::create_directories(folder_);
        sides_.reserve(speakers.size());
        for (std::size_t i = 0; i < speakers.size(); ++i) {
            // Each Side lives behind its own pointer because the callbacks below keep references
            // to it, and those have to hold while the vector grows.
            auto& side = *sides_.emplace_back(std::make_unique<Side>());
            side.name = speakers[i].name;
            side.wav = folder_ / (side.name + ".wav");
            // The two ends know each other's signing key from the start: the receiver's store gets
            // the host's here, and the session's lookup below returns the receiver's.
            side.store.trustHost(hostID_, hostIdentity_.signingPublicKey());
            RoomDevice device;
            device.place = {speakers[i].x, 0, 0};
            // The clocks spread around the computer's: receiver 0 gets -40 ms and -50 ppm,
            // receiver 1 gets none, receiver 2 gets +40 ms and +50 ppm. The index becomes a double
            // before 1 is taken off, since an unsigned 0 - 1 would wrap.
            device.hostClockOffsetMilliseconds = 40.0 * (static_cast<double>(i) - 1);
            device.hostClockDriftPPM = 50.0 * (static_cast<double>(i) - 1);
            SimulatedReceiver::Options options;
            options.name = side.name;
            options.queue = runner_;
            options.autoApprove = true;
            options.room = room_;
            options.roomDevice = room_->addDevice(device);
            options.speakerTestFaults = speakers[i].faults;
            options.speakerTestWavPath = side.wav;
            side.receiver = SimulatedReceiver::create(runtime_, side.store, options);
            side.receiver->onLine = [this](const std::string& line) {
                // A late receiver sends the host nothing while it waits, so its log line is the
                // one sign a test has that the start arrived.
                if (line.starts_with("speaker test: held back")) ++heldBack_;
            };
            // One end of the connected pair goes to the host's connection, the other to the
            // receiver's accept below.
            auto [hostStream, receiverStream] = makeLocalControlStreamPair(runtime_.context());
            side.connection = ControlConnection::make(
                runner_, hostStream, {true, false, ControlConnectionTimeouts::host(), {}});
            side.session = HostPairingSession::make(
                side.connection, runner_, hostID_, "Brelvane Host · 1A2B", hostIdentity_,
                [&side](const DeviceID& id) -> std::optional<Bytes> {
                    // The key is given out for this side's own device ID alone; another ID gets no
                    // key.
                    if (id == side.store.deviceID())
                        return side.store.identity().signingPublicKey();
                    return std::nullopt;
                },
                true);
            side.session->onPaired = [&side](PairedPeer) { side.paired = true; };
            // A receipt is counted before the test flow sees it, so receipts() also includes those
            // the flow drops because their test has ended. `test` is still null while the sessions
            // are set up, which works because receipts answer a command that only the flow sends.
            side.session->onSecureMessage = [this, &side](DeviceID sender, ControlMessage message) {
                if (const auto* receipt = message.getIf<Kind::speakerTestReceipt>()) {
                    receipts_.push_back(receipt->payload);
                    test->handleReceipt(receipt->payload, sender);
                }
                // The message is moved last, because `receipt` points into it.
                side.messages.push_back(std::move(message));
            };
            // The session starts once its callbacks are in place, so that no early event goes
            // unnoticed.
            side.session->start();
            side.receiver->accept(receiverStream, std::nullopt);
        }
        for (auto& side : sides_) beginSession(*side);
        makeTest();
    }
    // Closes both ends of each session and then lets the runner work off what that queued, while
    // the sides those tasks refer to still exist. The folder goes last, after the receivers that
    // write into it have stopped.
    ~SpeakerTestRoad() {
        for (auto& side : sides_) {
            side->session->cancel();
            side->receiver->disconnectAll();
        }
        runner_->advance(1s);
        runner_->runUntilIdle();
        std::filesystem::remove_all(folder_);
    }

    DeviceID id(std::size_t i) const { return sides_[i]->receiver->deviceID(); }
    const std::string& status() const { return publisher_.state().stereoTestStatus; }
    const HostPublishedState& state() const { return publisher_.state(); }
    const std::vector<std::pair<DeviceID, std::string>>& cleanups() const { return cleanups_; }
    const std::vector<ReceiverSpeakerTestReceipt>& receipts() const { return receipts_; }
    // How many receivers have taken a start and hold it back (a late fault).
    int heldBack() const { return heldBack_; }
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds bound = std::chrono::seconds(60)) {
        return testing::pumpUntil(*runner_, done, bound);
    }
    // Lets the room's time run; what the receivers say meanwhile reaches the
    // host once the sockets have carried it, so the test waits for it after.
    void advance(std::chrono::milliseconds duration) { runner_->advance(duration); }
    // Waits for at least `count` receipts, so a test that cares about extra ones compares the size
    // afterwards. A timeout is a fatal failure, but it returns only from this helper and the
    // caller carries on.
    void waitForReceipts(std::size_t count) {
        ASSERT_TRUE(pumpUntil([&] { return receipts_.size() >= count; }))
            << receipts_.size() << " of " << count << " receipts";
    }
    const std::filesystem::path& wav(std::size_t i) const { return sides_[i]->wav; }

    std::shared_ptr<LeftRightSpeakerTest> test;

private:
    // Both ends of one pairing: the receiver with its trust store, and the host's connection,
    // session and record of it. `record` stays empty until beginSession has finished, and until
    // then the flow's lookup finds no receiver here.
    struct Side {
        std::string name;
        std::filesystem::path wav;
        ReceiverTrustStore store;
        std::shared_ptr<SimulatedReceiver> receiver;
        std::shared_ptr<ControlConnection> connection;
        std::shared_ptr<HostPairingSession> session;
        std::vector<ControlMessage> messages;
        bool paired = false;
        Uuid deviceSession = Uuid::random();
        std::optional<PendingReceiver> record;
    };

    // Takes one side from connected to ready for audio: waits for pairing, asks for a device
    // session with the audio role, waits until both ends hold the token, and then fills in the
    // host's record.
    void beginSession(Side& side) {
        const auto receiverID = side.receiver->deviceID();
        ASSERT_TRUE(pumpUntil([&] { return side.paired; }));
        const DeviceSessionRequest request{side.deviceSession, receiverID,
                                           DeviceSessionRoles::audio};
        side.session->sendSecureMessage(ControlMessage::make<Kind::beginDeviceSession>(request));
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto& m : side.messages) {
                if (m.kind() == Kind::programAudioReady) return true;
            }
            return false;
        }));
        // The receiver keeps its token in its record on its own queue.
        ASSERT_TRUE(pumpUntil([&] {
            const auto hosts = side.receiver->hosts();
            return !hosts.empty() && hosts.back().audioSessionToken.has_value();
        }));
        // The token is taken from the receiver's own ready message; if there were several, the
        // last one wins.
        Bytes token;
        for (const auto& m : side.messages) {
            if (const auto* ready = m.getIf<Kind::programAudioReady>())
                token = ready->audioSessionToken;
        }
        const auto roles = DeviceSessionRoles::audio;
        // The record is assembled by hand in the ready phase, with the same live session that the
        // send hook uses.
        side.record.emplace(PendingReceiver{
            PairedPeer{
                receiverID, side.name, {}, DirectionalSessionKeys(SymmetricKey(Bytes(32, 1)), {})},
            side.session, std::nullopt, ConnectionPolicy::automatic, std::nullopt, std::nullopt,
            LinkKind::other, StreamQualityProfile::automatic,
            DeviceSessionConnectionState::restored(
                request, roles, roles, DeviceSessionConnectionPhase::ready, std::nullopt)});
        // The host has to present the token the receiver issued, because a start carrying a
        // different one is answered with authorizationDenied.
        side.record->audioSessionToken = token;
        side.record->audioTransportReady = true;
        side.messages.clear();
    }

    // Returns null for an ID that belongs to no side, and the hooks that call it each handle that
    // case.
    Side* find(const DeviceID& id) const {
        for (const auto& side : sides_) {
            if (side->receiver->deviceID() == id) return side.get();
        }
        return nullptr;
    }

    // Connects the flow to this road: the hooks that matter to the speaker test act on the sides
    // and the runner, and those for program audio, saved plans and displays only give fixed
    // answers.
    void makeTest() {
        LeftRightSpeakerTest::Hooks hooks;
        // The return type is written out because the flow needs a reference to `record_` itself. A
        // deduced type would hand it a copy, and what it stored there would be lost.
        hooks.activeSpeakerTest = [this]() -> std::optional<ActiveHostSpeakerTest>& {
            return record_;
        };
        // Only one timeout is pending at a time, so the old one is cancelled before the new one is
        // posted. The body receives the ID of the test it was set for. It runs on the manual
        // runner, so the host's 12 s pass only when virtual time moves.
        hooks.replaceTimeout = [this](const Uuid& testID, std::chrono::nanoseconds delay,
                                      std::function<void(const Uuid&)> body) {
            timeout_.cancel();
            timeout_ = runner_->postDelayed(delay, [body, testID] { body(testID); });
        };
        hooks.cancelTimeout = [this] { timeout_.cancel(); };
        // All three lists use construction order, which is what makes the first speaker left, the
        // last one right and those between them wait.
        const auto order = [this] {
            std::vector<DeviceID> ids;
            for (const auto& side : sides_) ids.push_back(side->receiver->deviceID());
            return ids;
        };
        hooks.canStartSpeakerTest = [] { return true; };
        hooks.speakerIdentificationOrderedDeviceIDs = order;
        hooks.audioReadySpeakerReceiverIDs = order;
        hooks.orderedAudioRoleReceiverIDs = order;
        // The pointer leads into the side's own record, so it stays good as long as the road
        // exists. An unknown receiver, or one without a record, gives null.
        hooks.receiverRecord = [this](const DeviceID& id) -> const PendingReceiver* {
            Side* side = find(id);
            return side && side->record ? &*side->record : nullptr;
        };
        hooks.deviceDisplayName = [this](const DeviceID& id) {
            Side* side = find(id);
            return side ? side->name : std::string("수신 기기");
        };
        hooks.send = [this](const DeviceID& id, ControlMessage message) {
            if (Side* side = find(id)) side->session->sendSecureMessage(std::move(message));
        };
        // Notes the cleanup and, if the running test uses that receiver, cancels it with the text
        // about a lost connection. The status then shows this text, while the reason for the
        // cleanup is kept in `cleanups_`. `test` is read when the hook runs, so it doesn't matter
        // that it is assigned after the hooks are built.
        hooks.cleanupReceiver = [this](const DeviceID& id, const std::string& reason) {
            cleanups_.emplace_back(id, reason);
            if (test->involves(id)) {
                test->cancel(true,
                             std::string("스피커 시험 대상의 연결이 끊겨 시험을 중지했습니다."));
            }
        };
        hooks.programAudioUnavailableReason = [] { return std::optional<std::string>("없음"); };
        hooks.stopProgramAudio = [] {};
        hooks.startProgramAudioGroup = [] {};
        hooks.saveConfirmedSpeakerIdentificationPlan = [](const auto&) {};
        hooks.placeDisplaysAtSpeakerPositions = [](const auto&, auto) {
            return SpeakerDisplayPlacementOutcome::moved;
        };
        test = LeftRightSpeakerTest::create(*runner_, publisher_, std::move(hooks));
    }

    // Declaration order matters here: the publisher is constructed from the runner, so the runner
    // comes first, and the sides come after the runtime, so their sessions and receivers are
    // destroyed before it.
    IoRuntime runtime_{2};
    std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
    HostStatePublisher publisher_{*runner_};
    std::shared_ptr<SimulatedRoom> room_;
    std::filesystem::path folder_;
    DeviceIdentity hostIdentity_;
    DeviceID hostID_ = DeviceID::random();
    std::vector<std::unique_ptr<Side>> sides_;
    std::vector<std::pair<DeviceID, std::string>> cleanups_;
    std::vector<ReceiverSpeakerTestReceipt> receipts_;
    int heldBack_ = 0;
    std::optional<ActiveHostSpeakerTest> record_;
    TaskHandle timeout_;
};

struct Wav {
    std::vector<float> frames;  // interleaved stereo
    double rate = 0;
};

// Gives no value if the file can't be opened, as for a receiver that never played. The buffer has
// room for frames times channels, while the read call counts in frames.
std::optional<Wav> readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    Wav wav;
    wav.rate = info.samplerate;
    wav.frames.resize(static_cast<std::size_t>(info.frames) *
                      static_cast<std::size_t>(info.channels));
    sf_readf_float(file, wav.frames.data(), info.frames);
    sf_close(file);
    return wav;
}

// The strongest of the candidate frequencies in the first 300 ms of a WAV
// channel, by the energy a Goertzel filter finds at each.
double loudestOf(const Wav& wav, int side, std::initializer_list<double> candidates) {
    double best = 0;
    double bestPower = 0;
    // At 48,000 Hz the window is 14,400 frames, or the whole file if that is shorter. It holds 132
    // full cycles of 440 Hz and 198 of 660 Hz, so either tone leaves next to nothing in the
    // other's filter.
    const std::size_t count =
        std::min(wav.frames.size() / 2, static_cast<std::size_t>(wav.rate * 0.3));
    for (const double frequency : candidates) {
        // This factor tunes the filter to one frequency: for 440 Hz at 48,000 Hz it is about
        // 1.9967. The two state values start from 0 again for each candidate.
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / wav.rate);
        double s1 = 0;
        double s2 = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double s =
                wav.frames[i * 2 + static_cast<std::size_t>(side)] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // This is the squared magnitude, which is enough for ranking, so no square root is taken.
        // Silence gives 0 for each candidate and the function returns 0; on a tie the earlier
        // candidate stays.
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

// Reads the fifth field of the first tone's line, after channel, frequency, duration and level:
// the tone's start on the computer's clock. If the file isn't there the field stays empty and
// std::stoull throws, which fails the test.
std::uint64_t firstToneHostNanoseconds(const std::filesystem::path& wav) {
    std::ifstream sidecar(wav.string() + ".tones");
    std::string line;
    std::getline(sidecar, line);  // the header
    std::string channel, frequency, duration, level, host;
    sidecar >> channel >> frequency >> duration >> level >> host;
    return std::stoull(host);
}

TEST(SpeakerTestRoad, TheEndsPlayTheirTonesAndTheMiddleStaysSilent) {
    SpeakerTestRoad road({{"Left", -1.5}, {"Middle", 0}, {"Right", 1.5}});
    road.test->start(ReceiverSpeakerTestAuthorization::userInitiated, std::nullopt);
    EXPECT_EQ(road.status(),
              "3초 후 Left = 왼쪽 · Right = 오른쪽 · 가운데 1대는 공간음향 보정 대기 순서로 "
              "식별음을 재생합니다.");
    // Both ends must have scheduled before time moves. If one took its command later, its
    // countdown would start later and the gap between the tones would no longer be 620 ms.
    road.waitForReceipts(2);
    // The right tone ends at 3.94 s, so 4.5 s is enough for `started` and `completed` from both
    // ends, which brings two receipts to six.
    road.advance(4500ms);
    road.waitForReceipts(6);
    EXPECT_FALSE(road.test->activeSpeakerTest());
    EXPECT_TRUE(road.cleanups().empty());
    EXPECT_EQ(road.status(),
              "두 기기의 소리 출력은 성공했습니다. 앱은 물리적 좌·우를 측정하지 않았습니다. "
              "아래에서 실제 왼쪽 기기를 선택하세요.");
    ASSERT_TRUE(road.state().pendingSpeakerIdentificationPlan);

    const auto left = readWav(road.wav(0));
    const auto right = readWav(road.wav(2));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(loudestOf(*left, 0, {440, 660}), 440);
    // A receiver's WAV begins with the first tone it played itself, so 660 Hz is found at the very
    // start of this file although it sounded 620 ms after the left tone.
    EXPECT_EQ(loudestOf(*right, 1, {440, 660}), 660);
    EXPECT_FALSE(std::filesystem::exists(road.wav(1))) << "the middle device played nothing";
    // Both took their commands before the room's time moved, and each maps
    // its own clock (40 ms and 50 ppm apart) back onto the computer's.
    const double gap = static_cast<double>(firstToneHostNanoseconds(road.wav(2))) -
                       static_cast<double>(firstToneHostNanoseconds(road.wav(0)));
    // The two receiver clocks are 80 ms apart, so a gap within 1 µs of 620 ms is possible only if
    // both times were mapped to the computer's clock.
    EXPECT_NEAR(gap, 620e6, 1e3);

    // The user picks the receiver that was planned as left, so the confirmed text keeps both names
    // on their sides.
    road.test->confirmLeftSpeaker(road.id(0));
    EXPECT_EQ(road.status(),
              "Left = 왼쪽 · Right = 오른쪽 · 가운데 1대는 공간음향 보정 대기 · 사용자가 실제 왼쪽 "
              "기기를 확인했습니다. · 스피커 전용 연결은 화면 위치를 바꾸지 않습니다.");
}

TEST(SpeakerTestRoad, EachReceiverFaultEndsInItsText) {
    struct Case {
        const char* what;
        SimulatedSpeakerTestFault fault;
        // The receipts expected before any time passes. A refusal gives three (Left scheduled,
        // Right rejected, Left cancelled), a late Right leaves only Left's one, and a silent Right
        // schedules like Left, which makes two.
        std::size_t answeredAtOnce;
        // Must cover all that is still to come. For the late case that is a delay of up to 13 s
        // plus a countdown and tone of at most 3.94 s, so 18 s is enough.
        std::chrono::milliseconds wait;
        std::size_t answeredInAll;
        const char* status;
        bool cleanedUp;
    };
    // Left's own `cancelled`, after the host stopped the test for Right's
    // refusal, is an answer about an ended test: dropped, nobody disconnected.
    const Case cases[] = {
        {"muted",
         {FaultKind::mute, 0},
         3,
         0ms,
         3,
         "Right 스피커 시험 실패: 기기 음량을 조금 높인 뒤 다시 시도하세요.",
         false},
        {"busy",
         {FaultKind::busy, 0},
         3,
         0ms,
         3,
         "Right 스피커 시험 실패: 다른 스피커 시험이 진행 중입니다.",
         false},
        {"Bluetooth",
         {FaultKind::bluetooth, 0},
         3,
         0ms,
         3,
         "Right 스피커 시험 실패: Bluetooth·AirPlay·외장 출력 대신 내장 스피커를 선택하세요.",
         false},
        // The late receiver acts after the host gave up at 12 s: what it and
        // Left say then is about a test that ended.
        {"late",
         {FaultKind::late, SimulatedSpeakerTestFault::kDefaultLateMilliseconds},
         1,
         18'000ms,
         6,
         "스피커 시험 응답 시간이 지나 안전하게 중지했습니다.",
         false},
        {"silent",
         {FaultKind::silent, 0},
         2,
         4'500ms,
         6,
         "스피커 시험 대상의 연결이 끊겨 시험을 중지했습니다.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a road of its own, so receipts, cleanups and status start empty. Only
        // Right carries the fault, and Left shows how a healthy receiver is treated meanwhile.
        SpeakerTestRoad road({{"Left", -1}, {"Right", 1, {c.fault}}});
        road.test->start(ReceiverSpeakerTestAuthorization::userInitiated, std::nullopt);
        road.waitForReceipts(c.answeredAtOnce);
        // A late receiver's delay runs from when the start reached it, so the
        // room's time runs only once it has.
        if (c.fault.kind == FaultKind::late) {
            ASSERT_TRUE(road.pumpUntil([&] { return road.heldBack() > 0; }));
        }
        road.advance(c.wait);
        road.waitForReceipts(c.answeredInAll);
        // The wait above is met by more receipts too, so the exact count is checked separately.
        EXPECT_EQ(road.receipts().size(), c.answeredInAll);
        EXPECT_EQ(road.status(), c.status);
        EXPECT_FALSE(road.test->activeSpeakerTest());
        if (c.cleanedUp) {
            ASSERT_EQ(road.cleanups().size(), 1u);
            // The silent receiver's `completed` lists no channel although one was asked for, and
            // the flow answers by cleaning up that receiver. The reason names the channel
            // mismatch, while the status checked above holds the text from the cleanup hook.
            EXPECT_EQ(
                road.cleanups()[0],
                std::pair(road.id(1),
                          std::string("요청한 채널과 다른 스피커 시험 결과를 차단했습니다.")));
        } else {
            EXPECT_TRUE(road.cleanups().empty());
        }
    }
}

}  // namespace
}  // namespace quorvel
