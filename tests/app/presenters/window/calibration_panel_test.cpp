/*
 * Checks the calibration window's presenters as plain functions: each test fills a
 * HostWindowSnapshot by hand, calls a presenter, and compares the texts, colours, enabled flags
 * and commands it returns. No window is opened and no command is carried out; a control is judged
 * by the command value stored in it, which small templates dig out of nested variants. Snapshots
 * are changed step by step within a test and presented again, so later expectations depend on the
 * flags set earlier in that same test. Expected strings are the exact Korean wording, separators
 * and sign characters included, so changing a presenter's text means changing it here too.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/calibration/calibration_panel_presenter.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::deviceID;

// Unwraps three layers: the optional, the window-level variant, and the sound command, which is a
// variant itself. A null result means no command, a command of another family, or a different
// sound action. The pointer looks into the argument. When a plain HostWindowCommand is passed, the
// parameter is a temporary optional, so the result may be used only within that same expression.
template <class C>
const C* soundCommand(const std::optional<HostWindowCommand>& command) {
    if (!command) return nullptr;
    const auto* sound = std::get_if<SoundCalibrationCommand>(&*command);
    return sound ? std::get_if<C>(sound) : nullptr;
}

// Differs from the sound lookup in its last step: a DeviceControlCommand is a struct whose action
// member holds the variant. The argument is taken by reference without an optional, so the pointer
// stays valid for as long as the control that owns the command is unchanged.
template <class C>
const C* deviceCommand(const HostWindowCommand& command) {
    const auto* device = std::get_if<DeviceControlCommand>(&command);
    return device ? std::get_if<C>(&device->action) : nullptr;
}

// Sets only the fields the proposal lines are built from. The order is zero-based here and shown
// one higher, so order 1 is expected as "2번".
DisplayCalibrationPlacement placement(int display, int anchor, DisplayEdge edge, int order,
                                      std::int64_t x, std::int64_t y) {
    DisplayCalibrationPlacement out;
    out.displayID = deviceID(display);
    out.anchorID = deviceID(anchor);
    out.edge = edge;
    out.order = order;
    out.offset = {x, y};
    return out;
}

TEST(CalibrationPanel, WithoutADisplayTheEmptyStateEndsAFullPanel) {
    // The snapshot stays at its defaults apart from the status text, so this pins what the panel
    // shows before anything is connected. The optional sections must be absent, while the status
    // labels still carry their line counts.
    HostWindowSnapshot snapshot;
    snapshot.audio.cameraCalibrationStatus = "자동 맞춤에는 연결된 화면 2대 이상이 필요합니다.";
    const auto panel = presentCalibrationPanel(snapshot);
    EXPECT_EQ(panel.title, "연결된 확장 화면");
    ASSERT_TRUE(panel.empty);
    EXPECT_EQ(panel.empty->title, "아직 연결된 화면이 없습니다");
    EXPECT_EQ(panel.cameraStatus.lines, 2);
    // The whole status must also be available as the tooltip, since the label itself is limited to
    // two lines.
    EXPECT_EQ(panel.cameraStatus.toolTip, snapshot.audio.cameraCalibrationStatus);
    EXPECT_EQ(panel.speakerTestStatus.lines, 2);
    EXPECT_EQ(panel.listener.status.lines, 3);
    EXPECT_EQ(panel.distance.status.lines, 2);
    EXPECT_FALSE(panel.leftSpeakerChoice);
    EXPECT_FALSE(panel.cameraProgress);
    EXPECT_FALSE(panel.proposal);
}

TEST(CalibrationPanel, IdentificationProgressAndProposalShowTogether) {
    HostWindowSnapshot snapshot;
    // Default-constructed values are enough: the mere presence of each optional brings up its
    // section. Plan, progress and proposal are set together to prove that none of the three hides
    // another.
    snapshot.state.pendingSpeakerIdentificationPlan = SpeakerIdentificationPlan{};
    snapshot.audio.speakerIdentificationSummaryText = "왼쪽 = 왼쪽 · 오른쪽 = 오른쪽";
    snapshot.audio.speakerEndpointChoices = {{deviceID(1), "왼쪽 iPad", true},
                                             {deviceID(2), "오른쪽 iPad", false}};
    snapshot.state.calibrationProgress = HostCalibrationProgress{};
    snapshot.state.calibrationProposal = DisplayCalibrationProposal{};
    const auto panel = presentCalibrationPanel(snapshot);
    // These are assertions that end the test, because the lines below dereference the optionals.
    ASSERT_TRUE(panel.leftSpeakerChoice);
    ASSERT_TRUE(panel.cameraProgress);
    ASSERT_TRUE(panel.proposal);
    const auto& choice = *panel.leftSpeakerChoice;
    ASSERT_EQ(choice.choices.size(), 2u);
    // The label carries both particle forms, "이(가)", so one pattern fits a device name whatever
    // sound it ends in.
    EXPECT_EQ(choice.choices[0].text, "왼쪽 iPad이(가) 실제 왼쪽");
    EXPECT_EQ(choice.choices[1].text, "오른쪽 iPad이(가) 실제 왼쪽");
    // The second choice is checked because a command wrongly bound to the first endpoint would go
    // unnoticed on the first button.
    EXPECT_EQ(soundCommand<SoundCommand::ConfirmLeftSpeaker>(choice.choices[1].command)->device,
              deviceID(2));
    EXPECT_EQ(choice.instruction,
              "식별음을 들은 뒤, 실제로 왼쪽에 놓인 기기를 누르세요. 확장 화면도 같은 좌·우로 즉시 "
              "맞춥니다.");
    EXPECT_FALSE(choice.basisExplanation);
    // The order of the two replay buttons matters: the first asks for the swapped test, the second
    // for the unswapped one.
    ASSERT_EQ(choice.relisten.size(), 2u);
    EXPECT_TRUE(
        soundCommand<SoundCommand::RelistenSpeakerTest>(choice.relisten[0].command)->swapped);
    EXPECT_FALSE(
        soundCommand<SoundCommand::RelistenSpeakerTest>(choice.relisten[1].command)->swapped);
}

TEST(CalibrationHeaderActions, FollowTheTestAndTheFlags) {
    HostWindowSnapshot snapshot;
    // With no flag set both buttons are present but disabled, whereas the apply button is missing
    // altogether. It is an optional, so absence and being disabled are different states here.
    auto actions = presentCalibrationHeaderActions(snapshot);
    EXPECT_EQ(actions.speakerTest.text, "스피커 좌우 확인");
    EXPECT_EQ(actions.speakerTest.style, ButtonStyle::bordered);
    EXPECT_FALSE(actions.speakerTest.enabled);
    EXPECT_FALSE(actions.cameraAutoFit.enabled);
    EXPECT_FALSE(actions.applyToDisplays);
    // The running test changes the same button into its stop form, and it must be enabled then, or
    // the test could not be stopped from here.
    snapshot.audio.hasActiveSpeakerTest = true;
    snapshot.audio.speakerDisplayPlacementDecision = true;
    snapshot.audio.canStartCameraCalibration = true;
    actions = presentCalibrationHeaderActions(snapshot);
    EXPECT_EQ(actions.speakerTest.text, "스피커 시험 중지");
    EXPECT_TRUE(actions.speakerTest.enabled);
    ASSERT_TRUE(actions.applyToDisplays);
    EXPECT_EQ(actions.applyToDisplays->toolTip, "기존 수동 또는 카메라 배치를 확인 후 교체합니다.");
    EXPECT_TRUE(actions.cameraAutoFit.enabled);
}

TEST(DeviceClockRow, PhaseWordsDotsAndTheClockLine) {
    struct Case {
        ClockSynchronizationPhase phase;
        std::string word;
        ColourRole dot;
    };
    // The two phases that are still working share blue and differ only in wording, so the colour
    // alone does not tell them apart.
    const Case cases[] = {
        {ClockSynchronizationPhase::probing, "시계 측정 중", ColourRole::blue},
        {ClockSynchronizationPhase::estimating, "보정 확인 중", ColourRole::blue},
        {ClockSynchronizationPhase::synchronized, "동기화됨", ColourRole::green},
        {ClockSynchronizationPhase::stale, "재측정 필요", ColourRole::orange},
        {ClockSynchronizationPhase::failed, "측정 실패", ColourRole::red},
    };
    for (const auto& c : cases) {
        // A fresh summary is built for each case, so only the phase varies between rows. The two
        // counts differ, 3 and 1, so that swapping them in the detail line would fail.
        DeviceClockDiagnosticSummary summary{deviceID(1), "iPad", {}};
        summary.diagnostic.phase = c.phase;
        summary.diagnostic.observationCount = 3;
        summary.diagnostic.pendingProbeCount = 1;
        const auto row = presentDeviceClockRow(summary);
        EXPECT_EQ(row.title, "iPad · " + c.word);
        EXPECT_EQ(row.dot, c.dot);
        EXPECT_EQ(row.detail, "표본 3 · 응답 대기 1");
    }
}

TEST(MacSoundCalibrationCard, TheClockListOnlyWithClocksAndTheTrimMenu) {
    HostWindowSnapshot snapshot;
    HostWindowSpeakerAssignment speaker;
    speaker.id = deviceID(1);
    speaker.deviceName = "iPad";
    // The rejoining phase is what the orange row symbol below is expected to reflect.
    speaker.recoveryPhase = SurroundSpeakerRecoveryPhase::rejoining;
    speaker.timingDetail = "동기화 재합류 중 · 미세 보정 +0 ms";
    speaker.playbackHealthDetail = "버퍼 100.0 ms";
    snapshot.audio.programAudioSpeakerAssignments = {speaker};
    snapshot.state.programAudioEnabled = true;
    auto card = presentMacSoundCalibrationCard(snapshot);
    EXPECT_TRUE(card.clocks.empty());
    EXPECT_EQ(card.headerSymbol.symbol, "music.note.house.fill");
    ASSERT_TRUE(card.layout.restoreRecommended);
    ASSERT_EQ(card.speakers.size(), 1u);
    const auto& row = card.speakers[0];
    EXPECT_EQ(row.symbol.symbol, "ipad.and.iphone");
    EXPECT_EQ(row.symbol.colour, ColourRole::orange);
    EXPECT_EQ(row.playbackHealthDetail, "버퍼 100.0 ms");
    // Collected in order because the menu is addressed by index afterwards: three timing items
    // first, then three distance items.
    std::vector<std::string> items;
    for (const auto& item : row.trimMenu.items) items.push_back(item.text);
    EXPECT_EQ(items,
              (std::vector<std::string>{"5ms 빠르게", "미세 보정 초기화", "5ms 늦게",
                                        "거리 25cm 줄이기", "거리 25cm 늘리기", "거리 보정 해제"}));
    // Item 3 opens the distance group, hence the divider. Its label speaks of 25 cm, but the
    // command carries metres, and moving closer is negative: 25 cm less becomes -0.25.
    EXPECT_TRUE(row.trimMenu.items[3].dividerBefore);
    EXPECT_DOUBLE_EQ(
        soundCommand<SoundCommand::AdjustProgramAudioDistance>(row.trimMenu.items[3].command)
            ->meters,
        -0.25);

    // Turns the first half around, with one clock and no speaker, to show that the clock list is
    // filled independently of the speaker rows.
    snapshot.state.deviceClockDiagnostics = {{deviceID(1), "iPad", {}}};
    snapshot.audio.programAudioSpeakerAssignments.clear();
    card = presentMacSoundCalibrationCard(snapshot);
    EXPECT_EQ(card.clocks.size(), 1u);
    EXPECT_FALSE(card.layout.restoreRecommended) << "hidden without a speaker row";
}

TEST(AcousticMeasurements, StartOrStopByTheRunningFlow) {
    HostWindowSnapshot snapshot;
    snapshot.audio.canStartAcousticCalibration = true;
    auto distance = presentAcousticDistanceControls(snapshot);
    EXPECT_EQ(distance.button.text, "소리로 거리 측정");
    EXPECT_TRUE(distance.button.enabled);
    EXPECT_NE(soundCommand<SoundCommand::StartAcousticCalibration>(distance.button.command),
              nullptr);
    // The permission to start is still set from above, so this also proves that a running
    // measurement takes precedence and the button offers to stop.
    snapshot.audio.hasActiveAcousticCalibration = true;
    distance = presentAcousticDistanceControls(snapshot);
    EXPECT_EQ(distance.button.text, "소리 위치 측정 중지");
    EXPECT_EQ(distance.button.style, ButtonStyle::destructive);
    // The same snapshot is given to the listener controls: a running distance measurement must not
    // turn their button into a stop button, and it stays disabled with its start text.
    const auto listener = presentListenerLocalizationControls(snapshot);
    EXPECT_EQ(listener.button.text, "내 음성으로 청취 위치");
    EXPECT_FALSE(listener.button.enabled);
}

TEST(CameraCalibration, ProgressWithNoRoundsCountsAgainstOne) {
    // The round counts are left at their defaults, which the text shows as they are, "0 / 0". The
    // bar's total is raised to 1 instead, so its range is never empty, and its value stays 0.
    HostCalibrationProgress progress;
    progress.cameraName = "iPhone";
    const auto shown = presentCameraCalibrationProgress(progress);
    EXPECT_EQ(shown.title.text, "iPhone 측정 중");
    EXPECT_EQ(shown.count, "0 / 0");
    EXPECT_EQ(shown.progressTotal, 1);
    EXPECT_EQ(shown.progressValue, 0);
}

TEST(CameraCalibration, ProposalLinesNamesAndConfidence) {
    HostWindowSnapshot snapshot;
    // Only displays 1 and 2 have names. Ids 7, 8 and 9 used below match no connected display and
    // so exercise the fallback names.
    snapshot.state.connectedDisplays = {testing::display(1, "거실 iPad"),
                                        testing::display(2, "책상 iPad")};
    DisplayCalibrationProposal proposal;
    // An unknown reference falls back to "기준 화면", which is why the expected line reads "기준 화면: 기준
    // 화면". In the order line the unknown display 7 becomes the plain "화면".
    proposal.referenceDisplayID = deviceID(9);
    proposal.orderedDisplayIDs = {deviceID(1), deviceID(7), deviceID(2)};
    // Given in the orders 1, 0, 1 to show that the lines are sorted. Display 7 comes first, and
    // the two entries sharing order 1 keep their input sequence, display 2 before display 1.
    // Anchor 8 is unknown and differs from the reference, yet it gets the same fallback name as
    // anchor 9.
    proposal.placements = {placement(2, 1, DisplayEdge::right, 1, 1366, -40),
                           placement(7, 8, DisplayEdge::left, 0, -1024, 0),
                           placement(1, 9, DisplayEdge::below, 1, 0, 768)};
    proposal.contributingRoundCount = 3;
    // 0.875 is 87.5 percent and is expected as 88, so the value is rounded; cutting off the
    // fraction would give 87.
    proposal.confidence = 0.875;
    auto review = presentCalibrationProposalReview(snapshot, proposal);
    EXPECT_EQ(review.confidence, "신뢰도 88%");
    EXPECT_EQ(review.referenceLine, "기준 화면: 기준 화면");
    EXPECT_EQ(review.orderLine, "전체 순서: 거실 iPad → 화면 → 책상 iPad");
    EXPECT_EQ(review.placementLines,
              (std::vector<std::string>{"1번 화면 · 기준 화면 기준 왼쪽 · 원점 -1024, 0",
                                        "2번 책상 iPad · 거실 iPad 기준 오른쪽 · 원점 1366, -40",
                                        "2번 거실 iPad · 기준 화면 기준 아래 · 원점 0, 768"}));
    EXPECT_EQ(review.explanation,
              "사진을 전송하지 않고 3개 카메라 라운드의 마커 좌표로 계산했습니다. 적용 전 순서와 "
              "방향을 확인하세요.");
    EXPECT_FALSE(review.validating);
    EXPECT_TRUE(review.keep.enabled);
    EXPECT_NE(soundCommand<SoundCommand::KeepExistingLayout>(review.keep.command), nullptr);

    proposal.confidence = 1.0;
    // While the application is being validated, both answers are locked, keeping the layout as
    // well as applying the proposal, and a progress text appears.
    snapshot.state.isValidatingCalibrationApplication = true;
    review = presentCalibrationProposalReview(snapshot, proposal);
    EXPECT_EQ(review.confidence, "신뢰도 100%");
    EXPECT_EQ(review.validating, "화면 상태 확인 중");
    EXPECT_FALSE(review.keep.enabled);
    EXPECT_FALSE(review.apply.enabled);
}

// Width and height are output pixels. The workspace size in the titles is derived from them
// through the scale.
DisplayModeOption option(DisplayModePreset preset, std::int64_t width, std::int64_t height,
                         double scale, std::int64_t refresh) {
    DisplayModeOption out;
    out.preset = preset;
    out.mode.pixelWidth = width;
    out.mode.pixelHeight = height;
    out.mode.logicalScale = scale;
    out.mode.refreshRate = refresh;
    return out;
}

TEST(DisplayFineTuning, MenuTitlesNameTheScale) {
    // The workspace is the pixel size divided by the scale: 2732 / 2.0 = 1366 and 2048 / 2.0 =
    // 1024. At scale 1.0 workspace and output are equal and the title says "표준" instead of HiDPI.
    EXPECT_EQ(menuTitle(option(DisplayModePreset::native, 2732, 2048, 2.0, 60)),
              "고선명 HiDPI · 작업 공간 1366\u00D71024 · 출력 2732\u00D72048 · HiDPI · 60 Hz");
    EXPECT_EQ(
        menuTitle(option(DisplayModePreset::recommended, 1920, 1080, 1.0, 120)),
        "넓은 작업 공간 (권장) · 작업 공간 1920\u00D71080 · 출력 1920\u00D71080 · 표준 · 120 Hz");
}

// Copies the labels out, so the result stays usable after the card it came from is replaced.
std::vector<std::string> texts(const MenuPresentation& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) out.push_back(item.text);
    return out;
}

TEST(DisplayFineTuning, ColourReadOutsAndExactCheckMarks) {
    struct Case {
        double brightness;
        std::optional<double> panel;
        std::string first;
        std::string third;
        // Counted from the "기기 밝기 그대로" item, not from the start of the menu.
        int checkedIndex;  // among "기기 밝기 그대로" and the four options; -1 none
    };
    // Without a panel value the keep item is ticked. 0.85 and 1.0 equal the third and fourth
    // options, while 0.6 equals none, so nothing may be ticked, not even the nearest. The
    // brightness column covers the sign: +5%, a bare 0% and -50%.
    const Case cases[] = {
        {0.05, std::nullopt, "영상 밝기 +5% · 대비 100%", "iPad 패널 밝기 · 기기 설정 유지", 0},
        {0, 0.85, "영상 밝기 0% · 대비 100%", "iPad 패널 밝기 85% · 종료 시 복원", 3},
        {-0.5, 0.6, "영상 밝기 -50% · 대비 100%", "iPad 패널 밝기 60% · 종료 시 복원", -1},
        {0.5, 1.0, "영상 밝기 +50% · 대비 100%", "iPad 패널 밝기 100% · 종료 시 복원", 4},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        auto display = testing::display(1, "iPad");
        display.appearance.brightness = c.brightness;
        display.appearance.panelBrightness = c.panel;
        const auto card = presentDisplayFineTuningCard(snapshot, display);
        const auto& items = card.colourMenu.items;
        // The first entry is a read-out rather than an action, so it is disabled and has no
        // command.
        EXPECT_EQ(items[0].text, c.first);
        EXPECT_FALSE(items[0].enabled);
        EXPECT_FALSE(items[0].command);
        EXPECT_EQ(items[1].text, "채도 100% · 6500 K");
        EXPECT_EQ(items[2].text, c.third);
        // Three read-outs and six adjustment steps come before this item. The assertion on its
        // text stops the test if the menu is rearranged, before the loop compares the wrong
        // entries.
        const std::size_t keep = 9;
        ASSERT_EQ(items[keep].text, "기기 밝기 그대로");
        // Covers the keep item and the four options after it, menu entries 9 to 13. An expected
        // index of -1 matches no pass, so all five must then show the empty circle.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(items[keep + i].symbol,
                      i == c.checkedIndex ? "checkmark.circle.fill" : "circle")
                << c.brightness << " " << i;
        }
    }
}

TEST(DisplayFineTuning, MinusSignsMirroringAndAMissingDescription) {
    HostWindowSnapshot snapshot;
    auto display = testing::display(1, "iPad");
    display.mode = option(DisplayModePreset::native, 2732, 2048, 2.0, 60).mode;
    display.status = "스트리밍 중";
    auto card = presentDisplayFineTuningCard(snapshot, display);
    EXPECT_EQ(card.infoLine, "화면 확장 · 2732\u00D72048 · 60 Hz · 스트리밍 중");
    EXPECT_EQ(texts(card.modeMenu).size(), 4u) << "only the quality caps without a description";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the label is left open.
    EXPECT_EQ(card.modeMenu.items[0].text.rfind("화질 상한: ", 0), 0u);
    // The step labels use the typographic minus sign U+2212, unlike the read-outs, which put an
    // ordinary hyphen before negative numbers.
    const auto colour = texts(card.colourMenu);
    EXPECT_EQ(colour[4], "영상만 어둡게 \u22125%");
    EXPECT_EQ(colour[6], "대비 \u22125%");
    EXPECT_EQ(colour[8], "채도 \u22125%");
    EXPECT_EQ(colour[14], "더 따뜻하게 \u2212250 K");
    // The button names what pressing it will do, not the current state: an extended display offers
    // mirroring.
    EXPECT_EQ(card.presentation.accessibleName, "컴퓨터 주 화면 미러링");
    EXPECT_NE(soundCommand<SoundCommand::RequestDisplayMirror>(card.presentation.command), nullptr);
    EXPECT_TRUE(card.modeMenu.enabled);

    // Both options have the same pixels and refresh rate and differ in preset and scale. The
    // display runs at scale 2.0, so only the first may be ticked; comparing the size alone would
    // tick both. They follow the four quality caps, at items 4 and 5, with a divider between the
    // groups.
    snapshot.audio.displayModeOptions[display.id] = {
        option(DisplayModePreset::native, 2732, 2048, 2.0, 60),
        option(DisplayModePreset::largerText, 2732, 2048, 2.5, 60)};
    display.presentationMode = DisplayPresentationMode::mirrored;
    card = presentDisplayFineTuningCard(snapshot, display);
    ASSERT_EQ(card.modeMenu.items.size(), 6u);
    EXPECT_TRUE(card.modeMenu.items[4].dividerBefore);
    EXPECT_EQ(card.modeMenu.items[4].symbol, "checkmark.circle.fill");
    EXPECT_EQ(card.modeMenu.items[5].symbol, "circle");
    EXPECT_EQ(card.headerSymbol, "rectangle.on.rectangle");
    EXPECT_EQ(card.presentation.accessibleName, "독립 확장 화면으로 전환");
    // The way back is a device command, whereas the request to mirror was a sound command, so the
    // two directions of one button need different lookups.
    const auto* extend = deviceCommand<DeviceControl::ExtendDisplay>(card.presentation.command);
    ASSERT_NE(extend, nullptr);
    EXPECT_EQ(extend->display, display.id);
    // Mode and position cannot be changed while mirroring, but the colour menu stays usable.
    EXPECT_FALSE(card.modeMenu.enabled);
    EXPECT_FALSE(card.positionMenu.enabled);
    EXPECT_TRUE(card.colourMenu.enabled);
    EXPECT_EQ(
        texts(card.positionMenu),
        (std::vector<std::string>{"왼쪽", "오른쪽", "위", "아래", "왼쪽으로 50", "오른쪽으로 50",
                                  "위로 50", "아래로 50", "세부 위치 초기화"}));
    // Item 6 follows the four edges, left and right. Upwards is negative because vertical offsets
    // grow downwards, as in the proposal, where a display below its anchor has the positive origin
    // 768.
    const auto* up =
        soundCommand<SoundCommand::SetDisplayFineOffset>(card.positionMenu.items[6].command);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->vertical, -50);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Row 3 of a fine-tuning card: the display's speaker role, under the
// fine-tuning page's own identifiers.
TEST(DisplayFineTuning, TheThirdRowIsTheSpeakerRoleControl) {
    HostWindowSnapshot snapshot;
    const auto display = testing::display(1, "iPad");
    auto card = presentDisplayFineTuningCard(snapshot, display);
    EXPECT_EQ(card.speakerRole.kind, SpeakerRoleControlPresentation::Kind::none)
        << "no node, no control";
    // The node and the display are both built from number 1 and must share an id for the row to
    // find its node. The upgrade list is keyed by that id too, and the command sends it on as the
    // receiver.
    snapshot.controlCenterNodes = {testing::node(1, "iPad")};
    snapshot.deviceControls.speakerRoleUpgradeAvailableIDs = {display.id};
    card = presentDisplayFineTuningCard(snapshot, display);
    ASSERT_EQ(card.speakerRole.kind, SpeakerRoleControlPresentation::Kind::add);
    // The object name ends in the display's full id, which keeps the names apart when several
    // cards are shown.
    EXPECT_EQ(card.speakerRole.button.objectName,
              "host.connected-display.add-speaker.00000000-0000-4000-8000-000000000001");
    EXPECT_TRUE(card.speakerRole.button.enabled);
    const auto* upgrade =
        deviceCommand<DeviceControl::RequestSpeakerRoleUpgrade>(card.speakerRole.button.command);
    ASSERT_NE(upgrade, nullptr);
    EXPECT_EQ(upgrade->receiver, display.id);
}

// The sound command a control carries, read in place.
template <class C>
const C* soundOf(const HostWindowCommand& command) {
    // Takes the command by reference with no optional in between, so the result can be kept in a
    // local and read in later statements while the presentation lives.
    const auto* sound = std::get_if<SoundCalibrationCommand>(&command);
    return sound ? std::get_if<C>(sound) : nullptr;
}

// Leaves everything but id and name at the defaults. Used unchanged, such a row stands for a
// speaker that was measured but has no proposal.
HostWindowRoomCorrection measured(int n, std::string name) {
    HostWindowRoomCorrection row;
    row.id = testing::deviceID(n);
    row.name = std::move(name);
    return row;
}

TEST(RoomMeasurement, TheRowStartsOnceTheIPhoneIsReadyAndStopsWhileItRuns) {
    HostWindowSnapshot snapshot;
    auto room = presentRoomMeasurement(snapshot);
    EXPECT_EQ(room.measurement.button.text, "iPhone으로 룸 응답 측정");
    EXPECT_FALSE(room.measurement.button.enabled);
    EXPECT_EQ(room.measurement.status.text,
              "iPhone을 청취 위치에 두면 각 iPad의 룸 응답을 순서대로 측정할 수 있습니다.");
    EXPECT_EQ(room.measurement.status.lines, 2);
    EXPECT_FALSE(room.review) << "nothing measured, nothing to review";
    EXPECT_FALSE(room.ambience.checked);
    EXPECT_EQ(room.ambienceStatus.text, "꺼짐 · 마이크를 열거나 음색을 자동 변경하지 않습니다.");
    // The toggle stores the command for being switched on separately, so it can be checked while
    // the box is unticked.
    EXPECT_NE(soundCommand<SoundCommand::SetAutomaticAmbienceAdaptiveEnabled>(room.ambience.whenOn),
              nullptr);

    snapshot.audio.canStartRoomAcousticMeasurement = true;
    room = presentRoomMeasurement(snapshot);
    EXPECT_TRUE(room.measurement.button.enabled);
    EXPECT_NE(
        soundCommand<SoundCommand::StartRoomAcousticMeasurement>(room.measurement.button.command),
        nullptr);
    // The start permission remains set, so the running state must win over it for the button to
    // become a stop button.
    snapshot.audio.hasActiveRoomAcousticMeasurement = true;
    room = presentRoomMeasurement(snapshot);
    EXPECT_EQ(room.measurement.button.text, "룸 측정 중지");
    EXPECT_EQ(room.measurement.button.style, ButtonStyle::destructive);
    EXPECT_NE(
        soundCommand<SoundCommand::StopRoomAcousticMeasurement>(room.measurement.button.command),
        nullptr);
}

TEST(RoomMeasurement, EachMeasuredSpeakerShowsWhereItsReviewStands) {
    HostWindowSnapshot snapshot;
    snapshot.roomCorrectionStatusText =
        "룸 EQ 제안 검토 대기 · 사용자 승인 전에는 적용하지 않습니다.";
    auto waiting = measured(1, "Left");
    waiting.reviewPhase = AdaptiveAcousticCorrectionReviewPhase::awaitingUserApproval;
    waiting.isAwaitingApproval = true;
    // The cast relies on the band values running from 0 to 5 in the order the gains are printed,
    // lowest band first. Index 3 is therefore "중역" and index 5 "고역".
    for (int band = 0; band < 6; ++band) {
        AcousticBandCorrectionDecision decision;
        decision.band = static_cast<MaterialFrequencyBand>(band);
        waiting.decisions.push_back(decision);
    }
    // Only these two bands get a classification of their own, and only they appear in the verdict
    // line; the four left at the default are omitted. Band 5 keeps its zero gain, so a verdict
    // does not depend on a correction being proposed.
    waiting.decisions[3].classification = AcousticResponseClassification::roomPeak;
    waiting.decisions[3].correctionGainDB = -2.5;
    waiting.decisions[5].classification = AcousticResponseClassification::unreliable;
    auto approved = measured(2, "Right");
    approved.reviewPhase = AdaptiveAcousticCorrectionReviewPhase::authorized;
    approved.isApprovalInForce = true;
    // One gain per band in the same order: -1 lands on "저역" and 0.5 on "중고역".
    approved.approvedCurve = AdaptiveAcousticCorrectionCurve{0, -1, 0, 0, 0.5, 0};
    // Identical to the approved row apart from id, name and the in-force flag. The phase still
    // says authorized, so the expired text must come from the flag, not from the phase alone.
    auto stale = approved;
    stale.id = testing::deviceID(3);
    stale.name = "Middle";
    stale.isApprovalInForce = false;
    auto flat = measured(4, "Back");
    flat.reviewPhase = AdaptiveAcousticCorrectionReviewPhase::rejected;
    const auto nothing = measured(5, "Side");
    snapshot.audio.roomCorrections = {waiting, approved, stale, flat, nothing};

    const auto room = presentRoomMeasurement(snapshot);
    ASSERT_TRUE(room.review);
    EXPECT_EQ(room.review->heading.text, "룸 EQ 제안 검토");
    EXPECT_EQ(room.review->status.text, snapshot.roomCorrectionStatusText);
    ASSERT_EQ(room.review->rows.size(), 5u);
    const auto& rows = room.review->rows;

    EXPECT_EQ(rows[0].phase.text, "승인 대기 · 승인하기 전에는 적용하지 않습니다.");
    EXPECT_EQ(rows[0].phase.colour, ColourRole::orange);
    // A waiting row prints the gains of its decisions under "제안"; the approved row further down
    // prints its approved curve under "적용". Zero is written with a plus sign.
    EXPECT_EQ(
        rows[0].gains,
        "제안 초저역 +0.0 · 저역 +0.0 · 중저역 +0.0 · 중역 -2.5 · 중고역 +0.0 · 고역 +0.0 dB");
    EXPECT_EQ(rows[0].verdicts, "판정: 중역 방 울림 피크 · 고역 측정 불확실");
    // Both buttons are optionals, so they are asserted together before being dereferenced.
    ASSERT_TRUE(rows[0].approve && rows[0].reject);
    EXPECT_EQ(rows[0].approve->accessibleName, "Left 룸 EQ 승인");
    EXPECT_EQ(rows[0].approve->objectName,
              "host.room-correction.approve.00000000-0000-4000-8000-000000000001");
    // The command must name this row's speaker, which is what separates it from the approval of
    // all rows at the end.
    const auto* approve = soundOf<SoundCommand::ApproveRoomCorrection>(rows[0].approve->command);
    ASSERT_NE(approve, nullptr);
    EXPECT_EQ(approve->speaker, waiting.id);
    const auto* reject = soundOf<SoundCommand::RejectRoomCorrection>(rows[0].reject->command);
    ASSERT_NE(reject, nullptr);
    EXPECT_EQ(reject->speaker, waiting.id);

    EXPECT_EQ(rows[1].phase.text, "승인됨 · 배치와 출력 경로가 같은 동안 적용합니다.");
    EXPECT_EQ(rows[1].phase.colour, ColourRole::green);
    EXPECT_EQ(
        rows[1].gains,
        "적용 초저역 +0.0 · 저역 -1.0 · 중저역 +0.0 · 중역 +0.0 · 중고역 +0.5 · 고역 +0.0 dB");
    EXPECT_FALSE(rows[1].approve) << "only a waiting proposal can be answered";
    EXPECT_EQ(rows[2].phase.text, "승인 만료 · 연결이 바뀌어 다시 측정해야 합니다.");
    EXPECT_EQ(rows[3].phase.text, "사용 안 함 · Flat 상태를 유지합니다.");
    EXPECT_EQ(rows[4].phase.text, "제안 없음 · 이 스피커는 보정하지 않습니다.");

    ASSERT_TRUE(room.review->approveAll && room.review->rejectAll);
    const auto* all =
        soundOf<SoundCommand::ApproveRoomCorrection>(room.review->approveAll->command);
    ASSERT_NE(all, nullptr);
    // An approval without a speaker is the form that answers for all waiting rows at once.
    EXPECT_FALSE(all->speaker);
    // With only the approved row left, the review itself must still exist, since it is
    // dereferenced here, but its joint answer disappears.
    snapshot.audio.roomCorrections = {approved};
    EXPECT_FALSE(presentRoomMeasurement(snapshot).review->approveAll)
        << "nothing waits, nothing to answer at once";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
