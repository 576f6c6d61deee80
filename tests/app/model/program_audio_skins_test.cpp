/*
 * Checks how a group of speakers is told about itself, gets a skin recommended from the computer's
 * sound, and shares a skin that one member picks. The tests drive the controller inside a
 * ProgramAudioHarness and read the outcome from h.state(), h.sent and h.cleanups. Analysis tests
 * feed levels or PCM after moving h.clock, as report gaps decide the weight and the next
 * evaluation. Request tests move h.mainActor instead, since a request held back by the 250 ms
 * spacing goes out only when that advances. h.sent keeps growing until a test clears it, so later
 * counts in a test include earlier sends.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/model/program_audio/receiver_request_coalescer.hpp"
#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessage::Kind;

// The four status lines are compared as whole strings, so a change of wording in the controller
// must be made here too.
const std::string kNeedsTwo =
    "스피커 2대 이상을 연결하면 컴퓨터 원본 소리 기준으로 같은 스킨을 추천합니다.";
// This line stands after a start, after a stop, and for as long as only silence has been reported.
const std::string kReset = "추천만 표시하며 사용자가 적용하기 전에는 스킨을 바꾸지 않습니다.";
const std::string kAnalysing = "컴퓨터 원본 소리의 음향 특징을 분석 중입니다.";
const std::string kNotReady = "스피커 2대 이상의 원본 소리를 조금 더 분석한 뒤 적용할 수 있습니다.";

const DeviceID kFirst = speakerID(1);
const DeviceID kSecond = speakerID(2);

// The same non-silent level on each call, so a recommendation that differs between two reports
// differs through the analysed time and not through the sound.
ProgramAudioVisualLevel loud() {
    return ProgramAudioVisualLevel::make(0.4f, 0.9f, 0.3f, 0.6f, 0.4f, 0.3f, 0.2f, 0.1f, 0.4f, 0.4f,
                                         0.2f, 0.5f, 0.3f, true);
}

// Picks the messages of one kind out of h.sent, in sending order, each paired with its recipient.
// The result is a copy: a test has to call this again after each step to see what that step sent.
template <Kind K>
std::vector<std::pair<DeviceID, typename ControlMessage::Case<K>::PayloadType>> sentOf(
    const ProgramAudioHarness& h) {
    std::vector<std::pair<DeviceID, typename ControlMessage::Case<K>::PayloadType>> found;
    for (const auto& [to, message] : h.sent) {
        if (const auto* m = message.template getIf<K>()) found.emplace_back(to, m->payload);
    }
    return found;
}

auto contexts(const ProgramAudioHarness& h) {
    return sentOf<Kind::speakerSkinGroupContext>(h);
}
auto selections(const ProgramAudioHarness& h) {
    return sentOf<Kind::speakerSkinGroupSelection>(h);
}

// Two speakers with tokens and computer sound on, so levels reach the analysis.
void twoSpeakersPlaying(ProgramAudioHarness& h) {
    // Both speakers must be ready before the group starts. The ASSERT below only leaves this
    // helper when it fails; the calling test runs on.
    h.addReadySpeaker(1, "First");
    h.addReadySpeaker(2, "Second");
    h.controller->startProgramAudioGroup();
    ASSERT_TRUE(h.state().programAudioEnabled);
}

// Builds a request that is valid for the given speaker. The speaker must be in h.pending with a
// token, because at() throws for an unknown id and the token is dereferenced unchecked. Each call
// draws a new request id, so two calls never count as a repeat of one request.
SpeakerSkinGroupSelectionRequest requestFrom(const ProgramAudioHarness& h, const DeviceID& id,
                                             SpeakerSkinStyle skin = SpeakerSkinStyle::ocean) {
    return {Uuid::random(), id, *h.pending.at(id).audioSessionToken, skin};
}

TEST(ProgramAudioSkinGroup, EveryMemberWithATokenLearnsTheGroupAndItsSize) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "First");
    h.addReadySpeaker(2, "Second");
    // Stays in h.pending but has no token. Together with the computer's own speaker published
    // below it would make four, yet the count expected in the contexts is 2.
    h.addSpeaker(3, "No channel yet").audioSessionToken.reset();
    h.publisher.publish([](HostPublishedState& s) { s.includesMacLocalSpeaker = true; });

    EXPECT_EQ(h.controller->speakerSkinGroupReceiverIDs(),
              (std::vector<DeviceID>{kFirst, kSecond}));
    h.controller->sendSpeakerSkinGroupContext();
    auto sent = contexts(h);
    ASSERT_EQ(sent.size(), 2u) << "nothing for the computer or the speaker without a token";
    EXPECT_EQ(sent[0].first, kFirst);
    EXPECT_EQ(sent[0].second,
              (SpeakerSkinGroupContext{kFirst, *h.pending.at(kFirst).audioSessionToken, 2}));
    EXPECT_EQ(sent[1].second.receiverID, kSecond);

    // A member leaves: the rest learn the new count.
    h.sent.clear();
    // The entry has to go first so that the remaining members are counted without it. The two
    // notifications together must produce a single context, not one each.
    h.pending.erase(kSecond);
    h.controller->receiverLost(kSecond);
    h.controller->receiverRemoved(kSecond);
    sent = contexts(h);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second.connectedSpeakerCount, 1);

    // More than four members form no group.
    h.sent.clear();
    // Four more join speaker 1, which makes five members with tokens, one above the limit; speaker
    // 3 still has none and does not count.
    for (std::uint8_t n = 4; n <= 7; ++n) h.addReadySpeaker(n, "Extra " + std::to_string(n));
    h.controller->sendSpeakerSkinGroupContext();
    EXPECT_TRUE(contexts(h).empty());
}

TEST(ProgramAudioSkinAnalysis, OneSpeakerGetsNoRecommendation) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "Only");
    h.controller->startProgramAudioGroup();
    EXPECT_EQ(h.state().programAudioAutoSkinStatus, kReset) << "the start resets the analysis";
    h.controller->analyzeProgramAudioLevel(loud());
    EXPECT_EQ(h.state().programAudioAutoSkinStatus, kNeedsTwo);
    EXPECT_FALSE(h.state().programAudioMaterialSkinRecommendation);
    // Applying without a recommendation changes the status line to the not-ready text and sends
    // nothing.
    h.controller->applyRecommendedSpeakerSkin();
    EXPECT_EQ(h.state().programAudioAutoSkinStatus, kNotReady);
    EXPECT_TRUE(selections(h).empty());
}

// The recommendation carries the analysed time, which shows each report's
// weight: the first 0.5 s, a gap of 5 s or 3 s counts 1 s, one of 1 ms 1/240 s;
// and it is computed again only 5 s after the last time.
TEST(ProgramAudioSkinAnalysis, ReportsAreWeightedByTheirGapsAndEvaluatedEveryFiveSeconds) {
    ProgramAudioHarness h;
    twoSpeakersPlaying(h);
    struct Step {
        std::chrono::nanoseconds gap;
        std::optional<double> evaluatedDuration;  // none: no new evaluation
    };
    // Worked through: the first report counts 0.5 s and is evaluated at once. The 5 s gap is cut
    // to 1 s, giving 1.5. The 3 s gap adds 1 s and the 1 ms gap 1/240 s, but only 3.001 s have
    // passed since the last evaluation. The 1,999 ms gap brings that to exactly 5 s, so the limit
    // itself already triggers an evaluation, at about 3.504 s analysed.
    const Step steps[] = {
        {0ms, 0.5},
        {5s, 1.5},
        {3s, std::nullopt},
        {1ms, std::nullopt},
        {1999ms, 0.5 + 1 + 1 + 1.0 / 240 + 1},
    };
    for (const auto& step : steps) {
        h.clock.advance(step.gap);
        // Has to be a copy, because the call below may replace the value in the state.
        const auto before = h.state().programAudioMaterialSkinRecommendation;
        h.controller->analyzeProgramAudioLevel(loud());
        const auto& after = h.state().programAudioMaterialSkinRecommendation;
        ASSERT_TRUE(after);
        if (step.evaluatedDuration) {
            EXPECT_NEAR(after->analyzedDurationSeconds, *step.evaluatedDuration, 1e-9);
        } else {
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_EQ(h.state().programAudioAutoSkinStatus, kAnalysing);
    EXPECT_TRUE(h.controller->recommendedSpeakerSkinTitle());

    // Reports every 0.5 s: one evaluation in ten, the line settles at 15 s.
    int evaluations = 0;
    // Forty reports span 20 s, so evaluations fall on the 10th, 20th, 30th and 40th. The sound
    // never changes, but the analysed time inside the recommendation grows, and that is what makes
    // each evaluation visible to the comparison. At the end about 23.5 s are analysed, past the 15
    // s mark.
    for (int report = 0; report < 40; ++report) {
        h.clock.advance(500ms);
        const auto before = h.state().programAudioMaterialSkinRecommendation;
        h.controller->analyzeProgramAudioLevel(loud());
        if (h.state().programAudioMaterialSkinRecommendation != before) ++evaluations;
    }
    EXPECT_EQ(evaluations, 4);
    EXPECT_EQ(h.state().programAudioAutoSkinStatus,
              "추천만 표시 중입니다. ‘모두 적용’을 눌러야 변경됩니다.");

    h.controller->stopProgramAudio();
    EXPECT_FALSE(h.state().programAudioMaterialSkinRecommendation) << "the stop resets it";
    EXPECT_EQ(h.state().programAudioAutoSkinStatus, kReset);
    EXPECT_FALSE(h.controller->recommendedSpeakerSkinTitle());
}

TEST(ProgramAudioSkinAnalysis, SilenceRecommendsNothing) {
    ProgramAudioHarness h;
    twoSpeakersPlaying(h);
    // Thirty reports cover 15 s, enough for several evaluations if silence counted; a loud level
    // would have given a recommendation on the first report.
    for (int report = 0; report < 30; ++report) {
        h.clock.advance(500ms);
        h.controller->analyzeProgramAudioLevel(ProgramAudioVisualLevel::silent());
    }
    EXPECT_FALSE(h.state().programAudioMaterialSkinRecommendation);
    EXPECT_EQ(h.state().programAudioAutoSkinStatus, kReset);
}

TEST(ProgramAudioSkinAnalysis, ApplyingSendsTheStandardFadeToEveryMember) {
    ProgramAudioHarness h;
    twoSpeakersPlaying(h);
    h.controller->applyRecommendedSpeakerSkin();
    EXPECT_EQ(h.state().programAudioAutoSkinStatus, kNotReady) << "nothing analysed yet";

    // One report is enough: the recommendation exists after it and can be applied, although the
    // status line would still say that analysis is going on.
    h.controller->analyzeProgramAudioLevel(loud());
    const auto recommended = h.state().programAudioMaterialSkinRecommendation;
    ASSERT_TRUE(recommended);
    EXPECT_EQ(h.controller->recommendedSpeakerSkinTitle(),
              std::string(materialSkinTitle(recommended->skinID)));
    h.controller->applyRecommendedSpeakerSkin();
    const auto sent = selections(h);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& [to, command] : sent) {
        EXPECT_EQ(command.receiverID, to);
        EXPECT_EQ(command.skin, speakerSkinStyle(recommended->skinID));
        EXPECT_EQ(command.transitionMilliseconds, std::optional<std::uint16_t>(1500));
        EXPECT_EQ(command.connectedSpeakerCount, 2);
        // Each command carries its recipient's own token, while the request id compared below is
        // shared by the whole group.
        EXPECT_EQ(command.audioSessionToken, *h.pending.at(to).audioSessionToken);
    }
    EXPECT_EQ(sent[0].second.requestID, sent[1].second.requestID);
    EXPECT_EQ(h.state().programAudioAutoSkinStatus,
              "추천 스킨을 연결된 스피커 2대에 부드럽게 적용했습니다.");

    // A fade out of range reaches nobody.
    h.sent.clear();
    EXPECT_EQ(h.controller->applySpeakerSkinToGroup(SpeakerSkinStyle::ocean, Uuid::random(), 5000),
              0u);
    EXPECT_TRUE(h.sent.empty());
}

TEST(ProgramAudioSkinRequests, ChecksInOrder) {
    // One request and its expected effects. An empty cleanup means that the sender must not be
    // cleaned up; the two counts are messages to the whole group.
    struct Case {
        const char* what;
        // Takes the harness by mutable reference because a case may also alter the group before it
        // builds its request.
        std::function<SpeakerSkinGroupSelectionRequest(ProgramAudioHarness&)> request;
        std::optional<std::string> cleanup;
        std::size_t contexts;
        std::size_t selections;
    };
    // A zero id or a foreign name gets the sender cleaned up and no context. A stale token or a
    // sender outside the group is milder: the contexts are sent again and nobody's skin changes.
    const Case cases[] = {
        {"a zero request id",
         [](ProgramAudioHarness& h) {
             auto r = requestFrom(h, kFirst);
             r.requestID = Uuid();
             return r;
         },
         "올바르지 않은 스피커 스킨 동기화 요청을 차단했습니다.", 0, 0},
        {"another receiver's name",
         [](ProgramAudioHarness& h) {
             auto r = requestFrom(h, kFirst);
             r.receiverID = kSecond;
             return r;
         },
         "다른 기기 이름으로 보낸 스킨 동기화 요청을 차단했습니다.", 0, 0},
        {"a stale token",
         [](ProgramAudioHarness& h) {
             auto r = requestFrom(h, kFirst);
             r.audioSessionToken = test::audioToken(0x66);
             return r;
         },
         std::nullopt, 2, 0},
        {"a sender outside the group",
         [](ProgramAudioHarness& h) {
             // Changing the platform takes the sender out of the group, which leaves one member
             // and therefore one context instead of two.
             h.pending.at(kFirst).descriptor->capabilities.platform = DevicePlatform::macOS;
             return requestFrom(h, kFirst);
         },
         std::nullopt, 1, 0},
        {"a valid request", [](ProgramAudioHarness& h) { return requestFrom(h, kFirst); },
         std::nullopt, 0, 2},
    };
    for (const auto& c : cases) {
        // A new harness for each case, since the cases edit its speakers and the counts below
        // start from zero.
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "First");
        h.addReadySpeaker(2, "Second");
        const std::string status = h.state().statusMessage;
        h.controller->handleSpeakerSkinGroupSelectionRequest(c.request(h), kFirst);
        if (c.cleanup) {
            ASSERT_EQ(h.cleanups.size(), 1u) << c.what;
            EXPECT_EQ(h.cleanups[0], std::make_pair(kFirst, *c.cleanup)) << c.what;
        } else {
            EXPECT_TRUE(h.cleanups.empty()) << c.what;
        }
        EXPECT_EQ(contexts(h).size(), c.contexts) << c.what;
        EXPECT_EQ(selections(h).size(), c.selections) << c.what;
        // Only a forwarded request may touch the status message; a refused one leaves it as it
        // was.
        if (c.selections == 0) {
            EXPECT_EQ(h.state().statusMessage, status) << c.what;
        }
    }
}

TEST(ProgramAudioSkinRequests, ARequestIsForwardedOnceToEveryMember) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "First");
    h.addReadySpeaker(2, "Second");
    const auto request = requestFrom(h, kSecond, SpeakerSkinStyle::graphite);
    h.controller->handleSpeakerSkinGroupSelectionRequest(request, kSecond);
    auto sent = selections(h);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, kFirst);
    EXPECT_EQ(sent[1].first, kSecond) << "the requester wears it too";
    for (const auto& [to, command] : sent) {
        EXPECT_EQ(command.requestID, request.requestID);
        EXPECT_EQ(command.skin, SpeakerSkinStyle::graphite);
        EXPECT_FALSE(command.transitionMilliseconds) << "each receiver fades as it likes";
    }
    EXPECT_EQ(h.state().statusMessage,
              "선택한 스피커 스킨 변경 요청을 연결된 스피커 2대에 전송했습니다.");

    // The same id again, from the same speaker. h.sent is not cleared in this test, so the totals
    // go 2, 4, 6, 8, one pair for each request that gets through.
    h.controller->handleSpeakerSkinGroupSelectionRequest(request, kSecond);
    EXPECT_EQ(selections(h).size(), 2u) << "a repeated request is applied once";
    auto again = request;
    again.requestID = Uuid::random();
    h.controller->handleSpeakerSkinGroupSelectionRequest(again, kSecond);
    EXPECT_EQ(selections(h).size(), 2u) << "not yet: one effect per 250 ms";
    // The held request goes out when the interval ends, without another call to the handler.
    h.mainActor->advance(ReceiverRequestCoalescer::kInterval);
    EXPECT_EQ(selections(h).size(), 4u) << "a new request with the same skin goes out";

    // A receiver that left and came back, or a host that stopped, starts afresh.
    h.pending.erase(kSecond);
    h.controller->receiverLost(kSecond);
    h.controller->receiverRemoved(kSecond);
    // The request sent next still holds the token from before the speaker left. It passes only
    // because the speaker gets the same token again here; a stale one would bring contexts and no
    // selection.
    h.addReadySpeaker(2, "Second");
    h.mainActor->advance(ReceiverRequestCoalescer::kInterval);
    h.controller->handleSpeakerSkinGroupSelectionRequest(again, kSecond);
    EXPECT_EQ(selections(h).size(), 6u);
    // Publishing isRunning as false before the stop is what makes this a stop of the host. The
    // same id is then accepted again, and at once, though no time has passed since the last send,
    // so the spacing is forgotten along with the id.
    h.publisher.publish([](HostPublishedState& s) { s.isRunning = false; });
    h.controller->stopProgramAudio();
    h.publisher.publish([](HostPublishedState& s) { s.isRunning = true; });
    h.controller->handleSpeakerSkinGroupSelectionRequest(again, kSecond);
    EXPECT_EQ(selections(h).size(), 8u);
    // A stop of computer sound alone forgets nothing.
    h.controller->stopProgramAudio();
    h.controller->handleSpeakerSkinGroupSelectionRequest(again, kSecond);
    EXPECT_EQ(selections(h).size(), 8u);
}

// 2,000 skin requests in one write used to reach the other speaker as
// hundreds of skin changes. A receiver's requests are spaced 250 ms apart
// with the latest kept: the first goes out at once, the burst's last one
// when its time is up, and none else.
TEST(ProgramAudioSkinRequests, ABurstFromOneSpeakerReachesTheGroupAsTwoChanges) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "First");
    h.addReadySpeaker(2, "Second");
    const SpeakerSkinStyle styles[] = {SpeakerSkinStyle::ocean, SpeakerSkinStyle::sunrise,
                                       SpeakerSkinStyle::graphite, SpeakerSkinStyle::pearlWhite};
    std::vector<SpeakerSkinGroupSelectionRequest> burst;
    // Each request has its own id and a different skin from its neighbour, so neither the repeat
    // rule nor an equal skin can thin out the burst; only the spacing does.
    for (int i = 0; i < 2'000; ++i) burst.push_back(requestFrom(h, kSecond, styles[i % 4]));
    for (const auto& request : burst)
        h.controller->handleSpeakerSkinGroupSelectionRequest(request, kSecond);
    // Reads h.sent from the start on each call, so the indexes and counts below cover the whole
    // test. Looking at the other speaker alone gives one entry per change, not two.
    auto toFirst = [&] {
        std::vector<SpeakerSkinGroupSelectionCommand> found;
        for (const auto& [to, command] : selections(h)) {
            if (to == kFirst) found.push_back(command);
        }
        return found;
    };
    ASSERT_EQ(toFirst().size(), 1u);
    EXPECT_EQ(toFirst()[0].requestID, burst.front().requestID);

    h.mainActor->advance(ReceiverRequestCoalescer::kInterval - 1ms);
    EXPECT_EQ(toFirst().size(), 1u) << "nothing before its 250 ms are over";
    h.mainActor->advance(1ms);
    ASSERT_EQ(toFirst().size(), 2u);
    EXPECT_EQ(toFirst()[1].requestID, burst.back().requestID);
    // 1,999 % 4 is 3, so the last request asks for pearlWhite.
    EXPECT_EQ(toFirst()[1].skin, styles[1'999 % 4]);
    h.mainActor->advance(1s);
    EXPECT_EQ(toFirst().size(), 2u);
    // A burst is slowed down but not punished: the sender is not cleaned up.
    EXPECT_TRUE(h.cleanups.empty());

    // The repeated-request rule still holds for a request that waited.
    h.controller->handleSpeakerSkinGroupSelectionRequest(burst.back(), kSecond);
    h.mainActor->advance(1s);
    EXPECT_EQ(toFirst().size(), 2u);

    // A request still waiting when its sender leaves is not applied.
    h.controller->handleSpeakerSkinGroupSelectionRequest(requestFrom(h, kSecond), kSecond);
    h.controller->handleSpeakerSkinGroupSelectionRequest(requestFrom(h, kSecond), kSecond);
    EXPECT_EQ(toFirst().size(), 3u);
    h.pending.erase(kSecond);
    h.controller->receiverRemoved(kSecond);
    h.mainActor->advance(1s);
    EXPECT_EQ(toFirst().size(), 3u);
}

// 0.5 s of a 440 Hz tone, 16-bit stereo, stamped at `at`.
CapturedProgramAudioChunk tone(std::uint64_t at) {
    constexpr int kFrames = 24'000;
    Bytes pcm(kFrames * 4);
    for (int frame = 0; frame < kFrames; ++frame) {
        const auto sample =
            static_cast<std::int16_t>(12'000 * std::sin(2 * M_PI * 440 * frame / 48'000.0));
        for (int channel = 0; channel < 2; ++channel) {
            pcm[frame * 4 + channel * 2] = static_cast<std::uint8_t>(sample & 0xFF);
            pcm[frame * 4 + channel * 2 + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
        }
    }
    return CapturedProgramAudioChunk::make(std::move(pcm), kFrames, at);
}

TEST(ProgramAudioSkinAnalysis, TheAnalyzerFeedsTheRunningSessionOnly) {
    // The test keeps its own pointer to the analyzer that the harness uses, so it can choose the
    // session under which the levels are reported.
    auto analyzer = std::make_shared<HostProgramAudioMaterialSkinAnalyzer>(500'000'000);
    ProgramAudioHarness h(analyzer);
    twoSpeakersPlaying(h);
    auto deliver = [&](int chunks) {
        for (int n = 0; n < chunks; ++n) {
            // The clock moves by the length of one chunk after each, so the stamps follow on
            // without a gap or overlap.
            h.isolation->onAudio(tone(h.clock.uptimeNanoseconds()));
            h.clock.advance(500ms);
        }
        // Reports come back through the main actor; without this run the state would be checked
        // before they arrive.
        h.mainActor->runUntilIdle();
    };

    // Another session's levels are not this group's sound.
    analyzer->begin(Uuid::random());
    deliver(3);
    EXPECT_FALSE(h.state().programAudioMaterialSkinRecommendation);

    // The same three chunks now count, which shows that the session id alone made the difference
    // above.
    analyzer->begin(*h.controller->programAudioSessionID());
    deliver(3);
    ASSERT_TRUE(h.state().programAudioMaterialSkinRecommendation);

    // Once computer sound is off, a late report of its session changes nothing.
    const Uuid session = *h.controller->programAudioSessionID();
    h.controller->stopProgramAudio();
    analyzer->begin(session);
    deliver(3);
    EXPECT_FALSE(h.state().programAudioMaterialSkinRecommendation);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
