/*
 * Feeds synthetic PCM chunks with chosen capture times to the analyzer and records the levels it
 * hands back. A session must begin before chunks count; the first measured chunk then opens a
 * window, and a chunk at least one interval later produces a report and opens the next. The tests
 * depend on reports arriving during the analyze call, because they look at the recorder straight
 * afterwards.
 */
#include "core/audio/host_program_audio_material_skin_analyzer.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

Uuid session(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

// Builds interleaved stereo 16-bit samples, low byte first, at four bytes per frame. The sign
// flips with each frame and both sides match: 8000 is stored as 40 1F and -8000 as C0 E0. Extra
// bytes stay zero behind the last frame, and the time is converted from milliseconds to
// nanoseconds.
CapturedProgramAudioChunk tone(std::uint64_t atMs, std::int64_t frames = 480,
                               std::size_t extraBytes = 0, std::int16_t value = 8000) {
    Bytes pcm(static_cast<std::size_t>(frames) * 4 + extraBytes, 0);
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::uint16_t>(i % 2 == 0 ? value : -value);
        for (int side = 0; side < 2; ++side) {
            pcm[static_cast<std::size_t>(i * 4 + side * 2)] = static_cast<std::uint8_t>(v & 0xFF);
            pcm[static_cast<std::size_t>(i * 4 + side * 2 + 1)] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return CapturedProgramAudioChunk::make(std::move(pcm), frames, atMs * 1'000'000);
}

struct Recorder {
    std::vector<std::pair<Uuid, ProgramAudioVisualLevel>> levels;
    // The returned handler keeps a pointer to this recorder, so the recorder must outlive the
    // analyzer and stay where it is. Declaring it first in a test gives that order of destruction.
    HostProgramAudioMaterialSkinAnalyzer::LevelHandler handler() {
        return [this](const Uuid& id, const ProgramAudioVisualLevel& level) {
            levels.emplace_back(id, level);
        };
    }
};

TEST(HostProgramAudioMaterialSkinAnalyzer, IntervalIsClamped) {
    struct Case {
        std::uint64_t given, used;
    } cases[] = {{0, 100'000'000},
                 {50'000'000, 100'000'000},
                 {10'000'000'000, 5'000'000'000},
                 {500'000'000, 500'000'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(HostProgramAudioMaterialSkinAnalyzer(c.given).reportIntervalNanoseconds(),
                  c.used);
    }
}

TEST(HostProgramAudioMaterialSkinAnalyzer, ReportsOncePerWindowOfAudioTime) {
    Recorder recorder;
    HostProgramAudioMaterialSkinAnalyzer analyzer(500'000'000, recorder.handler());
    analyzer.analyze(tone(0));
    EXPECT_TRUE(recorder.levels.empty()) << "no session, nothing measured";
    analyzer.begin(session(1));
    std::vector<std::uint64_t> reportedAt;
    // The chunk at 0 ms opens the window, 500 ms later comes the first report, and the window
    // restarted there ends at 1000 ms.
    for (std::uint64_t ms = 0; ms <= 1000; ms += 10) {
        const auto before = recorder.levels.size();
        analyzer.analyze(tone(ms));
        if (recorder.levels.size() != before) reportedAt.push_back(ms);
    }
    EXPECT_EQ(reportedAt, (std::vector<std::uint64_t>{500, 1000}));
    EXPECT_EQ(recorder.levels[0].first, session(1));
    EXPECT_TRUE(recorder.levels[0].second.isActive);

    // The capture clock stepping back restarts the window without a report.
    analyzer.analyze(tone(400));
    // Counted from the restart at 400 ms, 800 is 400 ms in and too early, while 900 completes the
    // 500 ms.
    analyzer.analyze(tone(800));
    EXPECT_EQ(recorder.levels.size(), 2u);
    analyzer.analyze(tone(900));
    EXPECT_EQ(recorder.levels.size(), 3u);
}

TEST(HostProgramAudioMaterialSkinAnalyzer, SessionsAndShortChunks) {
    Recorder recorder;
    HostProgramAudioMaterialSkinAnalyzer analyzer(100'000'000, recorder.handler());
    analyzer.begin(session(1));
    // Ending a session that is not the running one leaves session 1 in place.
    analyzer.end(session(2));
    analyzer.analyze(tone(0, 480, 4));  // 1,924 bytes: measured, arms the window
    analyzer.analyze(tone(100, 480));
    EXPECT_EQ(recorder.levels.size(), 1u);
    // The chunk claims 480 frames, which need 1,920 bytes, but holds 1,916. It arrives when a
    // report is due, so the unchanged count shows it was not measured.
    auto shortChunk = CapturedProgramAudioChunk::make(Bytes(1916), 480, 200'000'000);
    analyzer.analyze(shortChunk);  // 1,916 bytes: skipped
    EXPECT_EQ(recorder.levels.size(), 1u);
    analyzer.analyze(tone(250), session(9));  // another session's chunk
    EXPECT_EQ(recorder.levels.size(), 1u);
    // Ending without naming a session stops whichever one is running.
    analyzer.end(std::nullopt);
    analyzer.analyze(tone(400));
    EXPECT_EQ(recorder.levels.size(), 1u);
}

TEST(HostProgramAudioMaterialSkinAnalyzer, HandlerRunsOutsideTheLock) {
    HostProgramAudioMaterialSkinAnalyzer* self = nullptr;
    int reports = 0;
    HostProgramAudioMaterialSkinAnalyzer analyzer(100'000'000, [&](const Uuid&, const auto&) {
        ++reports;
        self->setLevelHandler({});  // would deadlock if called under the lock
    });
    // The handler reaches the analyzer through this pointer, so it must be set before the first
    // analyze call can report.
    self = &analyzer;
    analyzer.begin(session(1));
    analyzer.analyze(tone(0));
    analyzer.analyze(tone(100));
    // A second report would be due here, but the handler removed itself at 100 ms. The chunk does
    // not count as skipped either.
    analyzer.analyze(tone(200));
    EXPECT_EQ(reports, 1) << "the handler switched reporting off";
    EXPECT_EQ(analyzer.skippedChunkCount(), 0u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
