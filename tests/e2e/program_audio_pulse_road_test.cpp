// The shipped headless host sends the computer's sound to two simulated
// speaker binaries on loopback, on a private PulseAudio with a private
// Secret Service. The speakers pair once by code; the host then starts, stops
// and restarts the group on the user's switches. Checked from outside, with
// pactl, parec and paplay as the user's own programs: the start's four status
// lines in order; a program that starts playing is taken off the computer's
// speakers, whose monitor falls silent; each speaker records its own channel
// and both play the same blocks within a millisecond of true time; with the
// computer's own speaker in the group its output carries the centre mix;
// `sound off` and an interrupt of the host each leave the server as it was;
// a program that starts while the group plays, and a resume, are heard
// within the group's lead and a second.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <set>

#include "app/headless/host_command_server.hpp"
#include "core/support/uuid.hpp"
#include "tests/hostkit/secrets/private_secret_service.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_pulse_server.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/sound_server_observation.hpp"
#include "tests/support/speaker_pair_settings.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::SoundServerState;

// Waits for key derivations and clock rounds of sanitizer builds on a loaded
// machine; a healthy run needs a fraction of it.
constexpr auto kBound = 90s;
constexpr int kRate = 48'000;

const std::string kSynchronizing = "여러 기기의 재생 시각을 안전하게 맞추는 중입니다.";
const std::string kCaptureStarting = "공통 재생 시각 확인 완료 · 컴퓨터 소리 캡처 시작 중";
const std::string kPermission = "시스템 오디오 녹음 권한 확인 중 · 처음 한 번만 허용하세요.";
const std::string kPlayingTwo = "컴퓨터 음악·영상 소리 전송 중 · 수신기 2대 · 시각 동기화";
const std::string kPlayingTwoCount = "컴퓨터 음악·영상 소리 전송 중 · 수신기 2대";
const std::string kResumedTwo = "전체 그룹 재생 재개 · 수신기 2대 · 시각 동기화";

struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
};

Stereo fromInterleaved(const std::vector<std::int16_t>& samples) {
    Stereo out;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        out.left.push_back(samples[i]);
        out.right.push_back(samples[i + 1]);
    }
    return out;
}

std::optional<Stereo> readWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
    const auto read = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (info.channels != 2 || info.samplerate != kRate || read != info.frames) return std::nullopt;
    return fromInterleaved(samples);
}

Stereo readRaw(const fs::path& path) {
    const std::string bytes = test::readText(path);
    std::vector<std::int16_t> samples(bytes.size() / 4 * 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return fromInterleaved(samples);
}

// 440 Hz on the left, 660 Hz on the right, growing evenly from half to full
// loudness: a steady tone repeats itself every 50 ms, this one never, so each
// of its blocks is one of a kind.
void writeTone(const fs::path& path, double seconds) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double amplitude = 6000 + 6000 * static_cast<double>(n) / static_cast<double>(frames);
        samples[2 * n] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * 440 * t)));
        samples[2 * n + 1] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * 660 * t)));
    }
    ASSERT_EQ(sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

// A click train as a new program plays it: a burst of a 4 kHz square wave at
// full scale on both sides every 100 ms, the first one at the very first
// frame and longer than the rest, so a speaker that lost the program's first
// samples hears it short or not at all.
constexpr std::size_t kFirstClickFrames = 960;
constexpr std::size_t kClickFrames = 96;

void writeClicks(const fs::path& path, double seconds) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t into = n % (kRate / 10);
        if (into < (n < kRate / 10 ? kFirstClickFrames : kClickFrames)) {
            samples[2 * n] = samples[2 * n + 1] = (into / 6) % 2 == 0 ? 16000 : -16000;
        }
    }
    ASSERT_EQ(sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

double peak(const std::vector<double>& samples) {
    double highest = 0;
    for (double s : samples) highest = std::max(highest, std::fabs(s));
    return highest;
}

// Goertzel power of one frequency over `samples`.
double power(const std::vector<double>& samples, double frequency) {
    const double w = 2 * std::numbers::pi * frequency / kRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The loudest half second of a channel (in 50 ms steps), where a tone is
// judged rather than over the silence around it.
std::vector<double> loudestHalfSecond(const std::vector<double>& samples) {
    const std::size_t window = kRate / 2;
    if (samples.size() <= window) return samples;
    std::size_t best = 0;
    double bestEnergy = -1;
    for (std::size_t start = 0; start + window <= samples.size(); start += kRate / 20) {
        double energy = 0;
        for (std::size_t i = start; i < start + window; i += 16) energy += std::fabs(samples[i]);
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    return {samples.begin() + static_cast<std::ptrdiff_t>(best),
            samples.begin() + static_cast<std::ptrdiff_t>(best + window)};
}

// One line of a speaker's sidecar: sequence host_ns receiver_ns wav_frame
// outcome true_ns content.
struct Block {
    std::uint64_t sequence = 0;
    std::uint64_t hostNanoseconds = 0;
    std::uint64_t wavFrame = 0;
    std::uint64_t trueNanoseconds = 0;
    std::uint64_t content = 0;
};

std::vector<Block> playedBlocks(const fs::path& sidecar) {
    std::vector<Block> blocks;
    std::istringstream lines(test::readText(sidecar));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Block block;
        std::uint64_t receiver = 0;
        std::string outcome;
        fields >> block.sequence >> block.hostNanoseconds >> receiver >> block.wavFrame >>
            outcome >> block.trueNanoseconds >> block.content;
        if (!fields) continue;
        if (outcome == "played") blocks.push_back(block);
    }
    return blocks;
}

// |Left − Right| in true time, in ms, of every block of the program both
// played. Each speaker numbers its blocks on its own, and when a group starts
// one may place a block or two before the other has its clock, so a block is
// known by its content: the contents each speaker played once (silence, alike
// everywhere, is left out).
std::vector<double> agreement(const std::vector<Block>& left, const std::vector<Block>& right) {
    auto heardOnce = [](const std::vector<Block>& blocks) {
        std::map<std::uint64_t, const Block*> byContent;
        std::set<std::uint64_t> repeated;
        for (const Block& block : blocks) {
            if (!byContent.emplace(block.content, &block).second) repeated.insert(block.content);
        }
        for (std::uint64_t content : repeated) byContent.erase(content);
        byContent.erase(0);
        return byContent;
    };
    const auto rightBlocks = heardOnce(right);
    std::vector<double> gaps;
    for (const auto& [content, l] : heardOnce(left)) {
        const auto r = rightBlocks.find(content);
        if (r == rightBlocks.end()) continue;
        gaps.push_back(std::fabs(static_cast<double>(l->trueNanoseconds) -
                                 static_cast<double>(r->second->trueNanoseconds)) /
                       1e6);
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps;
}

double quantile(const std::vector<double>& sorted, double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

bool installed(const char* program) {
    return test::commandOutput(std::string("command -v ") + program + " 2>/dev/null").has_value();
}

class ProgramAudioPulseRoad : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program :
             {"pactl", "paplay", "parec", "dbus-daemon", "gnome-keyring-daemon"}) {
            if (!installed(program)) {
                QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(std::string(program) + " is not installed");
            }
        }
        pulse_ = std::make_unique<test::PrivatePulseServer>();
        if (pulse_->serverAddress().empty()) {
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("private PulseAudio: " + pulse_->failure());
        }
        secrets_ = std::make_unique<test::PrivateSecretService>();
        if (secrets_->failure()) {
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("private Secret Service: " + *secrets_->failure());
        }
        work_ = fs::temp_directory_path() / ("qv-pulse-road-" + Uuid::random().lowercasedString());
        for (const char* folder : {"home", "run", "config/quorvel"}) {
            fs::create_directories(work_ / folder);
        }
        fs::permissions(work_ / "run", fs::perms::owner_all);
        std::ofstream(work_ / "client.conf") << "autospawn = no\n";
        environment_ = {"HOME=" + (work_ / "home").string(),
                        "XDG_RUNTIME_DIR=" + (work_ / "run").string(),
                        "XDG_CONFIG_HOME=" + (work_ / "config").string(),
                        "PULSE_CLIENTCONFIG=" + (work_ / "client.conf").string(),
                        "QUORVEL_DISPLAY_BACKEND=software"};
        commandSocket_ = (work_ / "run" / "host.sock").string();
    }

    void TearDown() override {
        for (auto* child : {&host_, &left_, &right_}) child->kill();
        pulse_.reset();
        secrets_.reset();
        std::error_code ignored;
        if (!work_.empty() && !HasFailure()) fs::remove_all(work_, ignored);
        if (HasFailure()) std::printf("kept %s\n", work_.c_str());
    }

    fs::path file(const std::string& name) const { return work_ / name; }

    void startSpeaker(ChildProcess& child, const std::string& name, const std::string& address,
                      std::uint16_t port, const char* offset, const char* drift,
                      const char* latency) {
        const std::string log = name == "Left" ? "left" : "right";
        child.start(
            {{QUORVEL_RECEIVER_SIM, "--listen", address, "--port", std::to_string(port),
              "--auto-approve", "--name", name, "--trust-dir", file(log + "-trust").string(),
              "--clock-offset-ms", offset, "--clock-drift-ppm", drift, "--output-latency-ms",
              latency, "--wav", file(log + ".wav").string()},
             environment_,
             {"DISPLAY", "WAYLAND_DISPLAY"},
             file(log + ".out"),
             file(log + ".err")});
        ASSERT_TRUE(test::waitForLines(file(log + ".out"), "listening on port", kBound))
            << test::readText(file(log + ".err"));
    }

    // New receivers join as speakers only, the left/right arrangement names
    // the two simulated speakers, the computer's own speaker stays out.
    void seedSettings() {
        test::writeSpeakerPairSettings(file("config/quorvel/defaults.json"), file("left-trust"),
                                       file("right-trust"));
    }

    std::string command(const std::string& line) {
        std::string problem;
        const auto reply = HostCommandServer::send(commandSocket_, line, problem);
        return reply ? *reply : "(no reply: " + problem + ")";
    }

    void startHost(std::uint16_t port) {
        host_.start({{QUORVEL_HOST_HEADLESS, "--headless", "--typed-address-port",
                      std::to_string(port), "--command-socket", commandSocket_},
                     environment_,
                     {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"},
                     file("host.out"),
                     file("host.err")});
        ASSERT_TRUE(test::waitForLines(file("host.out"), "status: ", kBound)) << logs();
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        std::string problem;
        while (!HostCommandServer::send(commandSocket_, "receivers", problem)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << problem << logs();
            std::this_thread::sleep_for(100ms);
        }
    }

    void pair(const std::string& log, const std::string& address) {
        command("connect " + address);
        ASSERT_TRUE(test::waitForLines(file(log + ".out"), "QUORVEL-PAIRING-CODE", kBound))
            << logs();
        const std::string line =
            test::linesContaining(test::readText(file(log + ".out")), "QUORVEL-PAIRING-CODE")
                .front();
        command("code " + line.substr(line.rfind(' ') + 1));
        ASSERT_TRUE(test::waitForLines(file(log + ".out"), "program audio ready", kBound))
            << logs();
    }

    std::vector<std::string> soundLines() const {
        std::vector<std::string> lines;
        for (const auto& line :
             test::linesContaining(test::readText(file("host.out")), "sound: ")) {
            if (line.rfind("sound: ", 0) == 0) lines.push_back(line.substr(7));
        }
        return lines;
    }
    // Waits until the group plays after the `before` lines seen so far: the
    // host's own text once capture runs, or the count the speakers' reports
    // restate. A report handled in the same turn as the capture's start
    // replaces the host's text before it is ever printed.
    bool waitForPlaying(std::size_t before, const std::string& playing = kPlayingTwo) const {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto lines = soundLines();
            if (findPlaying(lines, before, playing) != lines.end()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static std::vector<std::string>::const_iterator findPlaying(
        const std::vector<std::string>& lines, std::size_t from, const std::string& playing) {
        return std::find_if(
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
            [&](const std::string& line) { return line == playing || line == kPlayingTwoCount; });
    }

    // Starts paplay on the tone and waits until the isolation has taken its
    // stream off "speakers"; returns the stream's sink then.
    std::string playToneAndAwaitMove(ChildProcess& player, const fs::path& tone) {
        const auto before = SoundServerState::observe();
        player.start(
            ChildProcess::program({"paplay", "--stream-name=Quorvel road tone", tone.string()}));
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline && player.running()) {
            if (auto now = SoundServerState::observe(); now && before) {
                for (const auto& [stream, sink] : now->sinkOfStream) {
                    if (!before->sinkOfStream.contains(stream) && sink != "speakers") return sink;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }

    // What "speakers" plays, recorded for `seconds`.
    Stereo recordSpeakers(std::chrono::milliseconds duration, const std::string& name) {
        ChildProcess recorder({{"parec", "-d", "speakers.monitor", "--raw", "--format=s16le",
                                "--channels=2", "--rate=48000", "--latency-msec=10"},
                               {},
                               {},
                               file(name),
                               file(name + ".err")});
        std::this_thread::sleep_for(duration);
        recorder.signal(SIGTERM);
        recorder.wait(10s);
        return readRaw(file(name));
    }

    // Programs of the user that play before the host starts (a silent
    // stream on the default sink and one on a second output), two speakers
    // paired with the host, and the group of both playing.
    void pairTheGroup() {
        ASSERT_TRUE(pulse_->run({"pactl", "load-module", "module-null-sink", "sink_name=headphones",
                                 "rate=48000", "channels=2"}));
        auto silence = [](const char* device, const char* name) {
            return std::vector<std::string>{"pacat",
                                            "--playback",
                                            "--raw",
                                            "--format=s16le",
                                            "--rate=48000",
                                            "--channels=2",
                                            std::string("--device=") + device,
                                            std::string("--stream-name=") + name,
                                            "/dev/zero"};
        };
        onSpeakers_.start(ChildProcess::program(silence("speakers", "Quorvel road silence")));
        onHeadphones_.start(
            ChildProcess::program(silence("headphones", "Quorvel road headphones")));
        for (int i = 0; i < 500 && !(before_ && before_->sinkOfStream.size() == 2); ++i) {
            std::this_thread::sleep_for(20ms);
            before_ = SoundServerState::observe();
        }
        ASSERT_TRUE(before_ && before_->sinkOfStream.size() == 2) << "the user's programs";

        ASSERT_NO_FATAL_FAILURE(startSpeaker(left_, "Left", "127.0.0.1", 0, "7", "35", "12"));
        const std::string listening =
            test::linesContaining(test::readText(file("left.out")), "listening on port").front();
        const auto port =
            static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(' '))));
        // The host dials typed addresses at one port: Right takes the same
        // port on another loopback address.
        ASSERT_NO_FATAL_FAILURE(
            startSpeaker(right_, "Right", "127.0.0.2", port, "-3", "-20", "30"));
        seedSettings();
        ASSERT_NO_FATAL_FAILURE(startHost(port));
        ASSERT_NO_FATAL_FAILURE(pair("left", "127.0.0.1"));
        ASSERT_NO_FATAL_FAILURE(pair("right", "127.0.0.2"));
        // The first speaker may have started a group alone; the second
        // joins it.
        ASSERT_TRUE(waitForPlaying(0)) << logs();
        ASSERT_NO_FATAL_FAILURE(writeTone(file("tone.wav"), 4));
    }

    std::string logs() const {
        std::string text;
        for (const char* log :
             {"host.out", "host.err", "left.out", "left.err", "right.out", "right.err"}) {
            text += std::string("\n--- ") + log + "\n" + test::readText(file(log));
        }
        return text;
    }

    std::unique_ptr<test::PrivatePulseServer> pulse_;
    std::unique_ptr<test::PrivateSecretService> secrets_;
    fs::path work_;
    std::vector<std::string> environment_;
    std::string commandSocket_;
    ChildProcess onSpeakers_;
    ChildProcess onHeadphones_;
    std::optional<SoundServerState> before_;
    ChildProcess host_;
    ChildProcess left_;
    ChildProcess right_;
};

TEST_F(ProgramAudioPulseRoad, TwoSpeakersPlayTheirChannelsInStepWhileTheComputerStaysSilent) {
    ASSERT_NO_FATAL_FAILURE(pairTheGroup());

    {
        SCOPED_TRACE("a start on the user's switch");
        command("sound off");
        const std::size_t seen = soundLines().size();
        command("sound on");
        ASSERT_TRUE(waitForPlaying(seen)) << logs();
        const auto lines = soundLines();
        auto at = lines.begin() + static_cast<std::ptrdiff_t>(seen);
        for (const std::string& text : {kSynchronizing, kCaptureStarting, kPermission}) {
            at = std::find(at, lines.end(), text);
            ASSERT_NE(at, lines.end()) << "missing or out of order: " << text << logs();
        }
        // The host's own text once the capture holds; a speaker's report of
        // playing may show its count earlier, while the isolation still starts.
        const auto permission = static_cast<std::size_t>(at - lines.begin());
        bool captured = false;
        for (int i = 0; i < 600 && !captured; ++i) {
            const auto now = soundLines();
            captured = std::find(now.begin() +
                                     static_cast<std::ptrdiff_t>(std::min(permission, now.size())),
                                 now.end(), kPlayingTwo) != now.end();
            if (!captured) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(captured) << "no playing text after the permission's" << logs();
        const auto isolated = SoundServerState::observe();
        ASSERT_TRUE(isolated);
        for (const auto& [stream, sink] : before_->sinkOfStream) {
            EXPECT_EQ(isolated->sinkOf(stream).rfind("quorvel_isolation_", 0), 0u)
                << "stream " << stream << " still on " << isolated->sinkOf(stream);
        }
        // The private sink holds the default, so new programs start there.
        EXPECT_EQ(isolated->defaultSink.rfind("quorvel_isolation_", 0), 0u)
            << isolated->defaultSink;
    }

    const fs::path tone = file("tone.wav");
    {
        SCOPED_TRACE("a program that starts playing while sound is sent");
        ChildProcess player;
        const std::string sink = playToneAndAwaitMove(player, tone);
        EXPECT_EQ(sink.rfind("quorvel_isolation_", 0), 0u) << "the tone stayed on " << sink;
        // An idle null sink hands its monitor's audio out in large blocks.
        const Stereo heard = recordSpeakers(3s, "isolated.raw");
        EXPECT_GT(heard.left.size(), static_cast<std::size_t>(kRate / 5)) << "nothing recorded";
        EXPECT_LT(std::max(peak(heard.left), peak(heard.right)), 64)
            << "the speakers are not silent";
        ASSERT_TRUE(player.wait(kBound));
        // The speakers play a little behind the program.
        std::this_thread::sleep_for(2500ms);
    }

    {
        SCOPED_TRACE("sound off gives the computer its output back");
        command("sound off");
        std::optional<SoundServerState> after;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            std::this_thread::sleep_for(50ms);
            after = SoundServerState::observe();
        } while (after && !after->differencesFrom(*before_).empty() &&
                 std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->differencesFrom(*before_), std::vector<std::string>{});
    }

    {
        SCOPED_TRACE("an interrupt while sound is sent");
        const std::size_t seen = soundLines().size();
        command("sound on");
        ASSERT_TRUE(waitForPlaying(seen)) << logs();
        host_.signal(SIGINT);
        const auto status = host_.wait(kBound);
        ASSERT_TRUE(status) << "the host did not stop" << logs();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << logs();
        const auto after = SoundServerState::observe();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->differencesFrom(*before_), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(file("run/quorvel/output-isolation.json")))
            << "the isolation's record is left: "
            << test::readText(file("run/quorvel/output-isolation.json"));
    }

    // The speakers write their recordings when the host has left.
    ASSERT_TRUE(test::waitForLines(file("left.out"), "; wrote ", kBound)) << logs();
    ASSERT_TRUE(test::waitForLines(file("right.out"), "; wrote ", kBound)) << logs();
    for (const auto& [name, own, other] :
         {std::tuple{"left", 440.0, 660.0}, std::tuple{"right", 660.0, 440.0}}) {
        SCOPED_TRACE(name);
        const auto recorded = readWav(file(std::string(name) + ".wav"));
        ASSERT_TRUE(recorded);
        for (const auto* side : {&recorded->left, &recorded->right}) {
            const auto loudest = loudestHalfSecond(*side);
            EXPECT_GT(peak(loudest), 1000) << "silent";
            EXPECT_LT(power(loudest, other), 1e-3 * power(loudest, own))
                << "the other channel leaks in";
        }
    }
    const auto gaps =
        agreement(playedBlocks(file("left.wav.blocks")), playedBlocks(file("right.wav.blocks")));
    ASSERT_GT(gaps.size(), 200u);
    std::printf("|Left - Right| over %zu blocks: p50 %.3f ms, p95 %.3f ms, max %.3f ms\n",
                gaps.size(), quantile(gaps, 0.5), quantile(gaps, 0.95), gaps.back());
    EXPECT_LE(quantile(gaps, 0.95), 1.0);
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// The true instant of the first block a speaker played after `after`, and
// with `audible` only one that carries sound; none when there is no such block.
std::optional<std::uint64_t> firstPlayedAfter(const std::vector<Block>& blocks,
                                              const Stereo& recorded, std::uint64_t after,
                                              bool audible) {
    for (const Block& block : blocks) {
        if (block.trueNanoseconds <= after) continue;
        if (!audible) return block.trueNanoseconds;
        const auto begin = std::min<std::size_t>(block.wavFrame, recorded.left.size());
        const auto end = std::min<std::size_t>(begin + 240, recorded.left.size());
        for (std::size_t i = begin; i < end; ++i) {
            if (std::fabs(recorded.left[i]) > 1000) return block.trueNanoseconds;
        }
    }
    return std::nullopt;
}

// Where a speaker began the first click it played after `after` (true
// time), and how many frames of that click it played.
struct HeardClick {
    std::uint64_t trueNanoseconds = 0;
    std::size_t frames = 0;
};
std::optional<HeardClick> firstClickAfter(const std::vector<Block>& blocks, const Stereo& recorded,
                                          std::uint64_t after) {
    const auto loud = [&](std::size_t f) { return std::fabs(recorded.left[f]) > 1000; };
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (blocks[b].trueNanoseconds <= after) continue;
        const std::size_t begin = std::min<std::size_t>(blocks[b].wavFrame, recorded.left.size());
        const std::size_t end =
            b + 1 < blocks.size()
                ? std::clamp<std::size_t>(blocks[b + 1].wavFrame, begin, recorded.left.size())
                : recorded.left.size();
        for (std::size_t f = begin; f < end; ++f) {
            if (!loud(f)) continue;
            // The click ends where 20 ms of quiet begin (a resampled square
            // wave may pass near zero inside it).
            std::size_t last = f;
            for (std::size_t g = f; g < recorded.left.size() && g < last + kRate / 50; ++g) {
                if (loud(g)) last = g;
            }
            return HeardClick{blocks[b].trueNanoseconds + (f - begin) * 1'000'000'000ull / kRate,
                              last - f + 1};
        }
    }
    return std::nullopt;
}

// What a user waits for once the group plays: a program that starts playing
// is heard from both speakers from its very first sample, and a resume after
// a pause plays again, each within the group's lead (at most 500 ms) and a
// generous second; an idle private sink once kept both waiting seconds, and
// a program that started on the computer's own speakers lost its first
// milliseconds there before the isolation caught it.
TEST_F(ProgramAudioPulseRoad, ANewProgramAndAResumeAreHeardWithinTheLead) {
    constexpr std::uint64_t kWithin = 1'500'000'000;
    ASSERT_NO_FATAL_FAILURE(pairTheGroup());
    ASSERT_NO_FATAL_FAILURE(writeClicks(file("clicks.wav"), 12));
    // The group has played the idle computer's silence for a while.
    std::this_thread::sleep_for(1s);

    const std::uint64_t played = monotonicNanoseconds();
    ChildProcess player(ChildProcess::program(
        {"paplay", "--stream-name=Quorvel road clicks", file("clicks.wav").string()}));
    std::this_thread::sleep_for(3s);
    const std::size_t seen = soundLines().size();
    command("pause");
    std::this_thread::sleep_for(1s);
    const std::uint64_t resumed = monotonicNanoseconds();
    command("pause");
    ASSERT_TRUE(waitForPlaying(seen, kResumedTwo)) << logs();
    std::this_thread::sleep_for(3s);

    host_.signal(SIGINT);
    ASSERT_TRUE(host_.wait(kBound)) << logs();
    for (const char* name : {"left", "right"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(test::waitForLines(file(std::string(name) + ".out"), "; wrote ", kBound))
            << logs();
        const auto recorded = readWav(file(std::string(name) + ".wav"));
        ASSERT_TRUE(recorded);
        const auto blocks = playedBlocks(file(std::string(name) + ".wav.blocks"));
        const auto heard = firstClickAfter(blocks, *recorded, played);
        ASSERT_TRUE(heard) << "the new program was never heard";
        const auto again = firstPlayedAfter(blocks, *recorded, resumed, false);
        ASSERT_TRUE(again) << "nothing played after the resume";
        std::printf(
            "%s: new program heard after %.0f ms (%zu frames of its first click), "
            "resume after %.0f ms\n",
            name, static_cast<double>(heard->trueNanoseconds - played) / 1e6, heard->frames,
            static_cast<double>(*again - resumed) / 1e6);
        EXPECT_LT(heard->trueNanoseconds - played, kWithin);
        // Whole, give or take the few frames a resampled edge may blur.
        EXPECT_GE(heard->frames, kFirstClickFrames - 16) << "the program's first click was cut";
        EXPECT_LT(*again - resumed, kWithin);
    }
}

// With the computer's own speaker in the group it plays the centre: half of
// each side. Its channel once stopped the group within half a second of its
// first chunk with "컴퓨터 로컬 채널 버퍼가 안전 한도를 넘었습니다.": its
// stream reported a latency of 0 when the first chunk was placed.
TEST_F(ProgramAudioPulseRoad, TheComputersOwnSpeakerCarriesTheCentre) {
    ASSERT_NO_FATAL_FAILURE(pairTheGroup());
    const fs::path tone = file("tone.wav");
    command("sound off");
    command("local-speaker on");
    const std::size_t seen = soundLines().size();
    command("sound on");
    ASSERT_TRUE(waitForPlaying(seen)) << logs();
    ChildProcess player;
    playToneAndAwaitMove(player, tone);
    // Sound reaches the speakers about two seconds after the program starts:
    // record across the whole tone.
    const Stereo heard = recordSpeakers(5s, "centre.raw");
    player.wait(kBound);
    for (const auto* side : {&heard.left, &heard.right}) {
        const auto loudest = loudestHalfSecond(*side);
        const double low = power(loudest, 440), high = power(loudest, 660);
        EXPECT_GT(peak(loudest), 1000);
        EXPECT_GT(low, 0.25 * high) << "440 Hz is missing from the centre";
        EXPECT_GT(high, 0.25 * low) << "660 Hz is missing from the centre";
    }
    // Still playing to both: the receivers' own reports restate the count
    // without the clock's note.
    EXPECT_EQ(soundLines().back().rfind(kPlayingTwoCount, 0), 0u) << logs();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
