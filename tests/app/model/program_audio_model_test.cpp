#include <gtest/gtest.h>

#include "tests/app/model/host_app_model_fixture.hpp"
#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

// The model with a program-audio platform: the controller takes the seam's
// place, owns the computer-speaker switch and the volume reaction, and the stop
// gives the computer its own output back at once.
TEST(ProgramAudioModel, TheControllerIsWiredIntoTheModelAndItsStop) {
    ModelHarness harness;
    ProgramAudioHarness parts;  // only its components are borrowed
    HostAppModelServices services{harness.mainActor, harness.clock,        *harness.defaults,
                                  harness.secrets,   harness.displays,     harness.permissions,
                                  harness.discovery, harness.browserQueue, HostBuildInfo{}};
    services.pointerSource = harness.pointer;
    auto isolation = std::make_shared<ScriptableIsolation>();
    services.programAudio.broadcaster = ProgramAudioBroadcaster::create(
        parts.io.makeQueue("app.quorvel.audio.broadcast"), harness.clock);
    services.programAudio.senders = parts.senders;
    services.programAudio.isolation = isolation;
    auto model = HostAppModel::create(std::move(services));
    ASSERT_NE(model->programAudio(), nullptr);

    model->setIncludesMacLocalSpeaker(true);
    EXPECT_TRUE(model->state().includesMacLocalSpeaker);
    EXPECT_EQ(harness.memoryDefaults.boolean("Quorvel.Host.IncludesMacLocalSpeaker.v1"), true);

    model->start();
    harness.settle();
    model->setProgramAudioEnabled(true);
    EXPECT_EQ(model->state().programAudioStatus,
              "오디오 역할로 준비된 iPhone/iPad가 있어야 합니다.");

    const int stopsBefore = isolation->stops;
    bool stopped = false;
    model->stop([&] { stopped = true; });
    for (int i = 0; i < 50 && !stopped; ++i) {
        harness.settle();
        harness.mainActor.advance(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(stopped);
    EXPECT_GT(isolation->stops, stopsBefore) << "the stop restores the output at once";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
