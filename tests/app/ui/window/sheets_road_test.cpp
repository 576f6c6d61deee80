// The sheets on the real road: the main window over the real model, which
// runs on virtual time (the manual main actor and clock), and the simulated
// receiver in this process on loopback, found through in-process discovery.
// The user's part is played with QTest on the private display: the typed
// address, the code as the receiver shows it, the QR code as its camera reads
// it off the window, the reconnection question.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/model/settings/host_settings_keys.hpp"
#include "app/presenters/host_command_presenter.hpp"
#include "app/ui/host_app_model_shell.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/window/code_entry_sheet.hpp"
#include "app/ui/window/confirmation_dialog.hpp"
#include "app/ui/window/permission_assistant_overlay.hpp"
#include "app/ui/window/qr_invitation_sheet.hpp"
#include "app/ui/window/sheet_host.hpp"
#include "core/pairing/qr_pairing_invitation.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"
#include "tests/app/ui/window/qr_symbol_reader.hpp"
#include "tests/app/ui/window/window_test_display.hpp"
#include "tests/support/advertised_receiver.hpp"
#include "transport/connection/io_receiver_connector.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

constexpr const char* kReceiverName = "거실 iPad";
constexpr std::string_view kCodePrefix = "QUORVEL-PAIRING-CODE ";
constexpr const char* kBusyText = "진행 중인 주소 확인 또는 인증을 먼저 완료하거나 취소하세요.";
constexpr const char* kExpiredText =
    "QR 빠른 연결 초대가 만료되었습니다. 필요하면 새 QR을 만드세요.";

class SheetsRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_WINDOW_DISPLAY();
        testing::WindowTestDisplay::instance().application();
        // The receiver dates its answers by the real clock; a whole second,
        // so that a new invitation has a full minute to run.
        h.clock.setWallNow(
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        h.permissions.set(HostPermission::screenCapture, true);
        h.permissions.set(HostPermission::accessibility, true);
    }
    void TearDown() override {
        window.reset();
        shell.reset();
        nearby.reset();
        model.reset();
        pump();
        runtime.stop();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // A receiver on a port of its own; with `invitation`, it answers that
    // scanned QR invitation and pairs only with its host. The codes it shows
    // are kept as its screen shows them.
    void startReceiver(std::optional<QRPairingInvitation> invitation = std::nullopt) {
        nearby.reset();
        SimulatedReceiver::Options options;
        options.name = kReceiverName;
        options.autoApprove = true;
        options.queue = sessions;
        options.qrInvitation = std::move(invitation);
        nearby = std::make_unique<testing::AdvertisedReceiver>(
            runtime, store, std::move(options), h.discovery, interfaces,
            [this](const std::string& line) {
                if (line.starts_with(kCodePrefix)) {
                    shownCodes.push_back(line.substr(kCodePrefix.size()));
                }
            });
    }

    // The host whose typed addresses are dialled at `typedAddressPort`, and
    // its window, shown and rendered on every change of the model.
    void startHost(std::uint16_t typedAddressPort = ReceiverAdvertiser::defaultPort) {
        HostAppModelServices services{h.mainActor, h.clock,        *h.defaults,
                                      h.secrets,   h.displays,     h.permissions,
                                      h.discovery, h.browserQueue, HostBuildInfo{}};
        services.pointerSource = h.pointer;
        services.typedAddressPort = typedAddressPort;
        services.connector = std::make_shared<IoReceiverConnector>(
            runtime, h.discovery, interfaces, nullptr,
            [this](const std::string&) -> std::shared_ptr<TaskRunner> { return sessions; });
        model = HostAppModel::create(std::move(services));
        statuses = std::make_unique<testing::StatusRecorder>(*model);
        shell = std::make_unique<HostAppModelShell>(model);
        shell->onChange = [this] { changed = true; };
        window = std::make_unique<MainWindow>(*shell);
        window->setWallClock([this] { return h.clock.wallNow(); });
        model->start();
        render();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pump();
        ASSERT_TRUE(model->isRunning()) << status();
    }

    void render() {
        changed = false;
        window->apply(shell->windowSnapshot(), presentHostCommands(shell->snapshot()));
    }
    // One round of everything that may have work: the sessions, the model,
    // the window's render of what changed, Qt's events.
    void pump() {
        for (int round = 0; round < 4; ++round) {
            sessions->runUntilIdle();
            h.settle();
            if (changed) render();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // The sockets are real: waits, within a generous bound, for `done`.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + 120s;
        while (true) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::yield();
        }
    }
    // The model's virtual time moves on; the sessions' queue keeps still.
    void advance(std::chrono::nanoseconds step) {
        h.clock.advance(step);
        h.mainActor.advance(step);
        pump();
    }

    const std::string& status() const { return model->state().statusMessage; }
    bool statusSeen(const std::string& text) const {
        return std::find(statuses->texts.begin(), statuses->texts.end(), text) !=
               statuses->texts.end();
    }
    CodeEntrySheet* codeSheet() const {
        return dynamic_cast<CodeEntrySheet*>(window->sheets().current());
    }
    QRInvitationSheet* qrSheet() const {
        return dynamic_cast<QRInvitationSheet*>(window->sheets().current());
    }
    template <class Widget>
    Widget* named(const char* name) const {
        for (auto* widget : window->findChildren<Widget*>()) {
            if (widget->accessibleName() == QString::fromUtf8(name) && widget->isVisible())
                return widget;
        }
        return nullptr;
    }
    QPushButton* dialogButton(const char* title) const {
        auto* dialog = window->dialogs().current();
        if (dialog == nullptr) return nullptr;
        for (auto* button : dialog->buttons()) {
            if (button->accessibleName() == QString::fromUtf8(title)) return button;
        }
        return nullptr;
    }

    // The user types the address into the connect workspace's field and
    // dials it.
    void dialTypedAddress() {
        window->perform(WindowCommand::SelectWorkspace{HostWorkspace::connect});
        pump();
        auto* field = named<QLineEdit>("직접 주소로 연결");
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("127.0.0.1"));
        auto* dial = named<QPushButton>("인증 후 연결");
        ASSERT_NE(dial, nullptr);
        ASSERT_TRUE(dial->isEnabled()) << status();
        QTest::mouseClick(dial, Qt::LeftButton);
    }
    // The code sheet is up with the receiver's code on its screen.
    void awaitCodeSheet(std::size_t codes) {
        ASSERT_TRUE(pumpUntil([&] {
            return codeSheet() != nullptr && codeSheet()->isVisible() && shownCodes.size() >= codes;
        })) << status();
    }

    // What ends a pairing or an invitation from outside its sheet.
    struct ModelChange {
        const char* what;
        std::function<void()> change;
    };
    std::vector<ModelChange> endingsElsewhere() {
        return {
            {"the host stopping", [this] { model->stop(); }},
            {"the policy leaving the network",
             [this] { model->setConnectionPolicy(ConnectionPolicy::usbOnly); }},
        };
    }
    // Running, on the network, after whatever the last case did.
    void restoreHost() {
        // A stop that closed a pairing in progress pauses on the model's
        // clock for the pairing's goodbye before it ends.
        for (int step = 0; step < 20 && model->isStopping(); ++step) advance(100ms);
        ASSERT_FALSE(model->isStopping()) << status();
        if (!model->isRunning()) model->start();
        if (model->state().connectionPolicy != ConnectionPolicy::automatic) {
            model->setConnectionPolicy(ConnectionPolicy::automatic);
        }
        pump();
    }

    testing::ModelHarness h;
    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> sessions = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces =
        std::make_shared<LinuxNetworkInterfaceCatalog>();
    ReceiverTrustStore store;
    std::unique_ptr<testing::AdvertisedReceiver> nearby;
    std::vector<std::string> shownCodes;
    std::shared_ptr<HostAppModel> model;
    std::unique_ptr<testing::StatusRecorder> statuses;
    std::unique_ptr<HostAppModelShell> shell;
    std::unique_ptr<MainWindow> window;
    bool changed = false;
};

TEST_F(SheetsRoadTest, ATypedAddressPairsWithTheTypedCodeAndAsksAboutReconnecting) {
    startReceiver();
    startHost(nearby->port());
    dialTypedAddress();
    awaitCodeSheet(1);
    auto* sheet = codeSheet();
    const std::string code = shownCodes.back();
    ASSERT_EQ(code.size(), 6u);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    // Letters and blanks around the digits: the model keeps the digits.
    QTest::keyClicks(sheet->field(),
                     QString::fromStdString("x" + code.substr(0, 2) + "a-" + code.substr(2, 2) +
                                            " b" + code.substr(4) + "z"));
    EXPECT_EQ(sheet->field()->text().toStdString(), code.substr(0, 3) + " " + code.substr(3));
    EXPECT_EQ(model->state().pairingCode, code.substr(0, 3) + " " + code.substr(3));
    ASSERT_TRUE(sheet->confirmButton()->isEnabled());
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);

    // The pairing completes ("… 인증이 완료되었습니다.") and the device
    // session's first step follows in the same turn of the model, so the
    // window renders the latter.
    ASSERT_TRUE(pumpUntil([&] {
        const auto* paired =
            std::get_if<PairingSessionState::Paired>(&model->state().pairingState.value);
        return paired != nullptr && paired->peerName == kReceiverName;
    })) << status();
    EXPECT_TRUE(std::any_of(statuses->texts.begin(), statuses->texts.end(), [](const auto& text) {
        return text == std::string(kReceiverName) + "에 화면과 오디오 연결을 준비하는 중입니다.";
    })) << status();
    EXPECT_EQ(window->sheets().current(), nullptr);
    EXPECT_FALSE(model->state().isShowingCodeEntry);
    EXPECT_EQ(model->state().trustedDevices.size(), 1u);

    // A first pairing asks how the device reconnects.
    ASSERT_TRUE(pumpUntil([&] { return dialogButton("1시간 동안 자동 재연결 허용") != nullptr; }))
        << status();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->dialogs().current()));
    QTest::mouseClick(dialogButton("1시간 동안 자동 재연결 허용"), Qt::LeftButton);
    pump();
    EXPECT_EQ(window->dialogs().current(), nullptr);
    EXPECT_FALSE(model->state().automaticReconnectPreferencePeerName);
    EXPECT_EQ(h.defaults->string(host_settings_keys::automaticReconnectWindow), "oneHour");
    EXPECT_EQ(h.defaults->boolean(host_settings_keys::automaticReconnectEnabled), true);
    EXPECT_EQ(h.defaults->boolean(host_settings_keys::automaticReconnectPreferencePrompted), true);
}

// A wrong code: the sheet stays with the digits the user typed, and says in
// itself what the footer it covers says, the pairing's answer.
TEST_F(SheetsRoadTest, AWrongCodeKeepsTheSheetAndShowsTheAnswerInIt) {
    constexpr const char* kMismatch = "인증 번호가 일치하지 않습니다.";
    startReceiver();
    startHost(nearby->port());
    dialTypedAddress();
    awaitCodeSheet(1);
    const std::string code = shownCodes.back();
    std::string wrong = code;
    wrong[0] = code[0] == '9' ? '0' : static_cast<char>(code[0] + 1);
    QTest::keyClicks(codeSheet()->field(), QString::fromStdString(wrong));
    ASSERT_TRUE(codeSheet()->confirmButton()->isEnabled());
    QTest::mouseClick(codeSheet()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return statusSeen(kMismatch); })) << status();
    pump();
    auto* sheet = codeSheet();
    ASSERT_NE(sheet, nullptr) << status();
    EXPECT_EQ(status(), kMismatch);
    EXPECT_TRUE(sheet->statusLabel()->isVisible());
    EXPECT_EQ(sheet->statusLabel()->text().toStdString(), status());
    EXPECT_EQ(sheet->field()->text().toStdString(), wrong.substr(0, 3) + " " + wrong.substr(3));
}

// Escape is the only way out a user may try: it must end the pairing, or
// every other connection stays refused until the pairing times out.
TEST_F(SheetsRoadTest, EscapeOnTheCodeSheetEndsThePairingAndANewConnectionProceeds) {
    startReceiver();
    startHost(nearby->port());
    dialTypedAddress();
    awaitCodeSheet(1);
    // An incomplete code goes to the model on Return, which answers it.
    QTest::keyClicks(codeSheet()->field(), QStringLiteral("12"));
    QTest::keyClick(codeSheet()->field(), Qt::Key_Return);
    pump();
    EXPECT_EQ(status(), "기기에 표시된 숫자 6자리를 모두 입력하세요.");
    ASSERT_NE(codeSheet(), nullptr);
    QTest::keyClick(codeSheet()->field(), Qt::Key_Escape);
    pump();
    EXPECT_EQ(window->sheets().current(), nullptr);
    EXPECT_FALSE(model->state().isShowingCodeEntry);
    EXPECT_TRUE(model->state().pairingCode.empty());

    // At once, with no time passing: the address dials again and the
    // receiver shows a new code.
    dialTypedAddress();
    awaitCodeSheet(2);
    EXPECT_NE(status(), kBusyText);
    EXPECT_FALSE(statusSeen(kBusyText));
    EXPECT_TRUE(model->state().trustedDevices.empty());
}

TEST_F(SheetsRoadTest, TheQRCodeOnScreenLeadsToTheCodeSheetAndAnotherInvitationExpires) {
    startHost();
    auto* offer = named<QPushButton>("QR로 새 기기 연결");
    ASSERT_NE(offer, nullptr);
    ASSERT_TRUE(offer->isEnabled()) << status();
    QTest::mouseClick(offer, Qt::LeftButton);
    pump();
    auto* sheet = qrSheet();
    ASSERT_NE(sheet, nullptr) << status();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_TRUE(model->state().qrInvitationPayload);

    // What the receiver's camera reads off the window: the code as drawn.
    const auto read = testing::readQRSymbols(sheet->image()->grab().toImage());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], *model->state().qrInvitationPayload);
    startReceiver(QRPairingInvitation::fromPairingURL(read[0], std::chrono::system_clock::now()));

    // The host finds the answer: the QR sheet gives way to the code sheet.
    awaitCodeSheet(1);
    EXPECT_FALSE(model->state().qrInvitationPayload);
    QTest::keyClick(codeSheet()->field(), Qt::Key_Escape);
    pump();
    ASSERT_EQ(window->sheets().current(), nullptr);

    // Another invitation, left alone until its minute is up.
    nearby->stop();
    ASSERT_TRUE(pumpUntil([&] { return offer->isEnabled(); })) << status();
    QTest::mouseClick(offer, Qt::LeftButton);
    pump();
    sheet = qrSheet();
    ASSERT_NE(sheet, nullptr) << status();
    EXPECT_EQ(sheet->countdown()->text(), QStringLiteral("1:00"));
    advance(60s);
    EXPECT_EQ(window->sheets().current(), nullptr);
    EXPECT_FALSE(model->state().qrInvitationPayload);
    EXPECT_EQ(status(), kExpiredText);
}

TEST_F(SheetsRoadTest, TheCodeSheetClosesWhenThePairingEndsElsewhere) {
    auto cases = endingsElsewhere();
    cases.push_back({"a cancel from the panel", [this] { model->cancelPairing(); }});
    // Last: the receiver is gone for good.
    cases.push_back({"the receiver leaving", [this] { nearby->stop(); }});
    startReceiver();
    startHost(nearby->port());
    std::size_t pairings = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restoreHost();
        ASSERT_NO_FATAL_FAILURE(dialTypedAddress());
        awaitCodeSheet(++pairings);
        c.change();
        ASSERT_TRUE(pumpUntil([&] { return window->sheets().current() == nullptr; })) << status();
        EXPECT_FALSE(model->state().isShowingCodeEntry);
    }
}

TEST_F(SheetsRoadTest, TheQRSheetClosesWhenTheInvitationEndsElsewhere) {
    startHost();
    for (const auto& c : endingsElsewhere()) {
        SCOPED_TRACE(c.what);
        restoreHost();
        auto* offer = named<QPushButton>("QR로 새 기기 연결");
        ASSERT_NE(offer, nullptr);
        ASSERT_TRUE(offer->isEnabled()) << status();
        QTest::mouseClick(offer, Qt::LeftButton);
        pump();
        ASSERT_NE(qrSheet(), nullptr) << status();
        c.change();
        ASSERT_TRUE(pumpUntil([&] { return window->sheets().current() == nullptr; })) << status();
        EXPECT_FALSE(model->state().qrInvitationPayload);
    }
}

// The assistant follows the real model: a permission granted while it shows
// moves it to the next step at the model's next check, and "완료" closes it.
TEST_F(SheetsRoadTest, ThePermissionAssistantFollowsTheModelUntilItCloses) {
    h.permissions.set(HostPermission::screenCapture, false);
    startHost();
    openPermissionAssistant(*shell);
    pump();
    auto& assistant = window->permissionAssistant();
    ASSERT_TRUE(assistant.isVisible());
    assistant.finishTransitions();
    EXPECT_EQ(assistant.continueButton()->text(), QStringLiteral("화면 기록 설정 열기"));

    assistant.continueButton()->setFocus();
    QTest::keyClick(assistant.continueButton(), Qt::Key_Return);
    pump();
    ASSERT_TRUE(assistant.isVisible()) << "it stays while the user is in the settings";

    h.permissions.set(HostPermission::screenCapture, true);
    advance(500ms);
    ASSERT_TRUE(pumpUntil([&] { return assistant.continueButton()->text() == "완료"; }))
        << status();
    EXPECT_TRUE(model->state().screenCaptureAuthorized);

    QTest::keyClick(assistant.continueButton(), Qt::Key_Return);
    pump();
    assistant.finishTransitions();
    EXPECT_FALSE(assistant.isVisible());
    EXPECT_FALSE(model->state().isShowingPermissionSetup);
    EXPECT_EQ(status(), "권한 설정을 완료했습니다. 이제 수신 기기를 연결할 수 있습니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
