#include "app/presenters/host_command_channel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/presenters/host_app_model_command_target.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"

namespace quorvel {
namespace {

// Records the calls and answers each with a status of its own.
class RecordingTarget final : public HostCommandTarget {
public:
    const HostPublishedState& state() const override { return state_; }
    void connectManualAddress(const std::string& typed) override { record("connect " + typed); }
    void connectReceiver(const DiscoveredReceiver& receiver) override {
        record("nearby " + receiver.displayName);
    }
    void connectUSBDevice(const USBMuxDevice& device) override {
        record("usb " + device.serialNumber);
    }
    void submitPairingCode(const std::string& code) override { record("code " + code); }
    void cancelPairing() override { record("cancel"); }
    void disconnectReceiver(const DeviceID& receiver) override {
        record("disconnect " + receiver.description());
    }
    void recoverCursorAndDisconnectAll() override { record("all"); }
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override {
        record("mode " + receiver.description() + " " + std::string(caseName(preset)));
    }
    void addSpeaker(const DeviceID& receiver) override {
        record("speaker " + receiver.description());
    }
    void continuePermissionSetup() override { record("permissions"); }
    void exportDiagnostics() override { record("diagnostics"); }
    void openKeychainAccess() override { record("keyring"); }
    void setProgramAudioEnabled(bool enabled) override {
        record(enabled ? "sound on" : "sound off");
    }
    void setIncludesMacLocalSpeaker(bool included) override {
        record(included ? "mac-speaker on" : "mac-speaker off");
    }
    void setProgramAudioVolume(double volume) override {
        record("volume " + std::to_string(volume));
    }

    HostPublishedState state_;
    std::vector<std::string> calls;

private:
    void record(std::string call) {
        calls.push_back(std::move(call));
        state_.statusMessage = "상태 " + std::to_string(calls.size());
    }
};

TEST(HostCommandChannel, EachVerbCallsItsOperationAndRepliesWithTheStatus) {
    RecordingTarget target;
    DiscoveredReceiver nearby;
    nearby.displayName = "거실 iPad";
    target.state_.discoveredReceivers = {nearby};
    target.state_.usbDevices = {USBMuxDevice{3, "SERIAL3", "USB"}};
    const DeviceID receiver{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
    struct Case {
        std::string line;
        std::string call;
    };
    const Case cases[] = {
        {"connect 127.0.0.1", "connect 127.0.0.1"},
        {"connect-nearby 1", "nearby 거실 iPad"},
        {"usb 1\n", "usb SERIAL3"},
        {"code 123 456", "code 123 456"},
        {"code 123456\r\n", "code 123456"},
        {"cancel", "cancel"},
        {"disconnect 3f2a0c1d-1111-4222-8333-444455556666", "disconnect " + receiver.description()},
        {"disconnect all", "all"},
        {"mode 3f2a0c1d-1111-4222-8333-444455556666 audioOnly",
         "mode " + receiver.description() + " audioOnly"},
        {"mode 3F2A0C1D-1111-4222-8333-444455556666 displayAndAudio",
         "mode " + receiver.description() + " displayAndAudio"},
        {"speaker 3f2a0c1d-1111-4222-8333-444455556666", "speaker " + receiver.description()},
        {"permissions", "permissions"},
        {"diagnostics", "diagnostics"},
        {"keyring", "keyring"},
    };
    for (const auto& c : cases) {
        const std::string reply = HostCommandChannel::handle(c.line, target);
        ASSERT_FALSE(target.calls.empty()) << c.line;
        EXPECT_EQ(target.calls.back(), c.call) << c.line;
        EXPECT_EQ(reply, target.state_.statusMessage) << c.line;
        EXPECT_EQ(reply.find("123"), std::string::npos) << c.line;
    }
}

TEST(HostCommandChannel, SoundVerbsReplyWithTheProgramAudioStatus) {
    RecordingTarget target;
    target.state_.statusMessage = "general";
    target.state_.programAudioStatus = "여러 기기의 재생 시각을 안전하게 맞추는 중입니다.";
    const std::pair<const char*, const char*> cases[] = {
        {"sound on", "sound on"},
        {"sound off", "sound off"},
        {"mac-speaker on", "mac-speaker on"},
        {"mac-speaker off", "mac-speaker off"},
        {"volume 0", "volume 0.000000"},
        {"volume 35", "volume 0.350000"},
        {"volume 100", "volume 1.000000"},
    };
    for (const auto& [line, call] : cases) {
        const std::string reply = HostCommandChannel::handle(line, target);
        ASSERT_FALSE(target.calls.empty()) << line;
        EXPECT_EQ(target.calls.back(), call) << line;
        EXPECT_EQ(reply, target.state_.programAudioStatus) << line;
    }
}

TEST(HostCommandChannel, BadLinesAreRefusedWithoutACall) {
    RecordingTarget target;
    target.state_.usbDevices = {USBMuxDevice{3, "SERIAL3", "USB"}};
    const std::string lines[] = {
        std::string(65, 'a'),
        "connect " + std::string(57, 'a'),
        "frobnicate",
        "",
        "connect",
        "usb 0",
        "usb 2",
        "usb one",
        "usb -1",
        "connect-nearby 1",
        "code 12a456",
        "code 12345",
        "code 1234567",
        "disconnect nobody",
        "disconnect 00000000-0000-0000-0000-000000000000",
        "receivers now",
        "cancel please",
        "mode",
        "mode 3f2a0c1d-1111-4222-8333-444455556666",
        "mode nobody audioOnly",
        "mode 00000000-0000-0000-0000-000000000000 audioOnly",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 calibrationSensor",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 inputController",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 speaker",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 audioOnly x",
        "speaker",
        "speaker all",
        "permissions now",
        "diagnostics /etc/passwd",
        "keyring --help",
        "sound",
        "sound maybe",
        "mac-speaker ON",
        "volume",
        "volume 101",
        "volume -5",
        "volume 50%",
        "volume +5",
    };
    for (const auto& line : lines) {
        const std::string reply = HostCommandChannel::handle(line, target);
        EXPECT_TRUE(reply.starts_with("오류: ")) << line << " -> " << reply;
    }
    EXPECT_TRUE(target.calls.empty());
    // 64 bytes is still one command.
    HostCommandChannel::handle("connect " + std::string(56, 'a'), target);
    EXPECT_EQ(target.calls.size(), 1u);
}

TEST(HostCommandChannel, ReceiverRowsEscapeNamesFromTheNetwork) {
    RecordingTarget target;
    EXPECT_EQ(HostCommandChannel::handle("receivers", target), "기기 없음");
    DiscoveredReceiver nearby;
    nearby.displayName = "악성\n이름\\";
    nearby.linkKind = LinkKind::wifi;
    target.state_.discoveredReceivers = {nearby};
    target.state_.usbDevices = {USBMuxDevice{3, "ABCDEF123456", "USB"}};
    ConnectedDeviceSessionSummary session;
    session.id = DeviceID{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
    session.name = "침실\x1b[2J";
    target.state_.connectedDeviceSessions = {session};
    EXPECT_EQ(HostCommandChannel::handle("receivers", target),
              "nearby 1: 악성\\x0A이름\\\\ (Wi\u2011Fi) | usb 1: iPhone / iPad · 123456 | "
              "connected: 침실\\x1B[2J 3F2A0C1D-1111-4222-8333-444455556666");
    EXPECT_EQ(HostCommandChannel::escaped("a\xff"
                                          "b\xe2\x80\xae"),
              "a\\xFFb\\xE2\\x80\\xAE");
}

// The verbs on the real model: the report lands in the home folder given,
// and the reply names it.
TEST(HostCommandChannel, TheDiagnosticsVerbWritesIntoTheHomeFolder) {
    testing::ModelHarness harness;
    auto model = harness.makeModel();
    const auto home = std::filesystem::temp_directory_path() /
                      ("quorvel-home-" + Uuid::random().lowercasedString());
    std::filesystem::create_directories(home);
    HostAppModelCommandTarget target(*model, home);
    const std::string name = diagnosticsFileName(harness.clock.wallNow());
    EXPECT_EQ(HostCommandChannel::handle("diagnostics", target),
              "개인정보 보호 진단 보고서를 저장했습니다: " + name);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / name));
    std::filesystem::remove_all(home);
    // A folder that is gone: the reply says why.
    EXPECT_TRUE(HostCommandChannel::handle("diagnostics", target)
                    .starts_with("진단 보고서를 저장하지 못했습니다: "));
    // No such receiver: the refusals of the model.
    EXPECT_EQ(
        HostCommandChannel::handle("mode 3f2a0c1d-1111-4222-8333-444455556666 audioOnly", target),
        "연결된 기기에서만 사용 모드를 바꿀 수 있습니다.");
    EXPECT_EQ(HostCommandChannel::handle("speaker 3f2a0c1d-1111-4222-8333-444455556666", target),
              "화면 연결이 완전히 준비된 iPhone/iPad에서만 스피커를 바로 추가할 수 있습니다.");
    EXPECT_EQ(HostCommandChannel::handle("keyring", target), "키체인 접근 앱을 열지 못했습니다.");
}

}  // namespace
}  // namespace quorvel
