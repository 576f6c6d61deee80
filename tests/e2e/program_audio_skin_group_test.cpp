// The group's skins between the host's program-audio controller and two
// simulated speakers: each skin message the host sends reaches the speaker
// it names, each request a speaker's user makes reaches the host; the
// speakers' queue is the host's manual main actor.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <map>
#include <string>
#include <vector>

#include "tests/app/model/program_audio_harness.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessage::Kind;

// Runs the controller and two simulated speakers in one loop with no network between them. What
// the host says collects in the harness's sent list, and pump carries the skin messages from there
// to the addressed speaker; what a speaker says comes back at once through its callback into the
// controller. A test therefore acts on the controller or a speaker, calls pump, and only then
// reads skins, counters or the shown lines. The two speakers share the host's main actor, so
// draining that one queue settles both sides.
struct SkinGroupRig {
    ProgramAudioHarness h;
    asio::io_context io;
    std::map<DeviceID, std::shared_ptr<SimulatedProgramAudioReceiver>> speakers;
    std::vector<std::string> shown;
    std::size_t delivered = 0;

    SkinGroupRig() {
        add(1, "Left");
        add(2, "Right");
    }

    void add(std::uint8_t n, const std::string& name) {
        const DeviceID id = speakerID(n);
        SimulatedProgramAudioReceiver::Options options;
        options.receiver = id;
        options.audioKey = test::audioKey();
        auto speaker = SimulatedProgramAudioReceiver::create(
            io, h.mainActor, options, [this, id](const ControlMessage& message) {
                // The captured id tells the controller who is asking; other kinds of message from
                // the speaker are dropped here.
                if (const auto* request = message.getIf<Kind::speakerSkinGroupSelectionRequest>()) {
                    h.controller->handleSpeakerSkinGroupSelectionRequest(request->payload, id);
                }
            });
        speaker->onLine = [this, name](const std::string& line) {
            shown.push_back(name + ": " + line);
        };
        // The host's entry takes the speaker's own session token before the sender is started for
        // it on the next line.
        h.addSpeaker(n, name).audioSessionToken = speaker->audioSessionToken();
        h.controller->startProgramAudioSender(id);
        speakers[id] = std::move(speaker);
    }

    // Hands the host's skin messages on until nothing new is said.
    void pump() {
        // A delivered message can lead to further host messages, so the list is checked again
        // after the second drain. The delivered count outlives the call, which keeps a later pump
        // from handing the same message over twice.
        do {
            h.mainActor->runUntilIdle();
            for (; delivered < h.sent.size(); ++delivered) {
                const auto& [to, message] = h.sent[delivered];
                if (message.kind() == Kind::speakerSkinGroupContext ||
                    message.kind() == Kind::speakerSkinGroupSelection) {
                    speakers.at(to)->handleControlMessage(message);
                }
            }
            h.mainActor->runUntilIdle();
        } while (delivered < h.sent.size());
    }

    // Matches a whole line, speaker name included; order and repeats are not checked.
    bool shows(const std::string& line) const {
        return std::find(shown.begin(), shown.end(), line) != shown.end();
    }
};

TEST(ProgramAudioSkinGroupRoad, ASpeakersPickReachesTheWholeGroup) {
    SkinGroupRig rig;
    rig.h.controller->sendSpeakerSkinGroupContext();
    rig.pump();
    EXPECT_TRUE(rig.shows("Left: skin group: 2 speakers"));
    EXPECT_TRUE(rig.shows("Right: skin group: 2 speakers"));

    // The right speaker asks, and the left one must change too, which shows the request went
    // through the host.
    rig.speakers.at(speakerID(2))->requestSkin(SpeakerSkinStyle::pearlWhite);
    rig.pump();
    for (const auto& [id, speaker] : rig.speakers) {
        EXPECT_EQ(speaker->skin(), SpeakerSkinStyle::pearlWhite);
        EXPECT_EQ(speaker->counters().refusedControls, 0u);
    }
    EXPECT_TRUE(rig.shows("Left: skin: pearlWhite for 2 speakers"));
    EXPECT_EQ(rig.h.state().statusMessage,
              "선택한 스피커 스킨 변경 요청을 연결된 스피커 2대에 전송했습니다.");
}

TEST(ProgramAudioSkinGroupRoad, TheRecommendationIsWornByEverySpeakerWithTheStandardFade) {
    SkinGroupRig rig;
    rig.h.controller->startProgramAudioGroup();
    ASSERT_TRUE(rig.h.state().programAudioEnabled);
    rig.h.controller->analyzeProgramAudioLevel(ProgramAudioVisualLevel::make(
        0.3f, 0.5f, 0.1f, 0.2f, 0.3f, 0.5f, 0.6f, 0.7f, 0.3f, 0.3f, 0.8f, 0.9f, 0.1f, true));
    const auto recommended = rig.h.state().programAudioMaterialSkinRecommendation;
    ASSERT_TRUE(recommended);
    rig.h.controller->applyRecommendedSpeakerSkin();
    rig.pump();
    // The expected line is built from the recommendation itself, so the test holds whichever skin
    // the analysis picks.
    const SpeakerSkinStyle skin = speakerSkinStyle(recommended->skinID);
    const std::string line =
        "skin: " + std::string(caseName(skin)) + " for 2 speakers, fading 1500 ms";
    EXPECT_TRUE(rig.shows("Left: " + line));
    EXPECT_TRUE(rig.shows("Right: " + line));
    for (const auto& [id, speaker] : rig.speakers) EXPECT_EQ(speaker->skin(), skin);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
