/*
 * Checks that labels with changing numbers use a monospaced face, in which a new digit takes the
 * same width as the old one and the rest of the line stays put. One snapshot fills everything the
 * labels need, then a table of cases walks the workspace pages and ends with the control center
 * sheet. Labels are found by object name under the window or the sheet.
 */
#include <QFontInfo>
#include <QLabel>

#include "app/ui/window/control_center/control_center_sheet.hpp"
#include "app/ui/window/sheet_host.hpp"
#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::WindowTest;

// A snapshot in which every line of changing numbers has something to show.
void numbersEverywhere(HostWindowSnapshot& s) {
    // The number 1 and the same name are used for the node, display, trust record, speaker and
    // clock entry, so they all describe one device.
    auto ipad = testing::node(1, "거실 iPad");
    ipad.activeRoles = ipad.readyRoles = DeviceSessionRoles::display;
    ipad.sessionPhase = DeviceSessionConnectionPhase::ready;
    ipad.presentationMode = DisplayPresentationMode::extended;
    s.controlCenterNodes = {ipad};
    auto display = testing::display(1, "거실 iPad");
    display.mode = {2732, 2048, 2.0, 120};
    s.state.connectedDisplays = {display};
    s.mediaSessionCount = 1;
    s.state.trustedDevices = {testing::trustRecord(1, "거실 iPad")};
    s.state.programAudioEnabled = true;
    HostWindowSpeakerAssignment speaker;
    speaker.id = testing::deviceID(1);
    speaker.deviceName = "거실 iPad";
    speaker.timingDetail = "연결 · 미세 보정 +0 ms";
    s.audio.programAudioSpeakerAssignments = {speaker};
    s.audio.programAudioChannelCount = 1;
    s.state.deviceClockDiagnostics = {{testing::deviceID(1), "거실 iPad", {}}};
    s.state.calibrationProgress = HostCalibrationProgress{};
    DisplayCalibrationProposal proposal;
    proposal.referenceDisplayID = testing::deviceID(1);
    proposal.confidence = 0.875;
    s.state.calibrationProposal = proposal;
}

TEST_F(WindowTest, EveryLineOfChangingNumbersUsesTheMonospacedFace) {
    numbersEverywhere(actions.window);
    window->perform(
        WindowCommand::SetSectionExpanded{WindowCommand::SidebarSection::trustedDevices, true});
    render();
    struct Case {
        std::optional<HostWorkspace> workspace;  // none: the control center
        const char* objectName;
    };
    const Case cases[] = {
        {HostWorkspace::overview, "host.control-center.count-line"},
        {HostWorkspace::overview, "host.control-center.devices.count"},
        {HostWorkspace::overview, "host.trusted-devices.fingerprint"},
        {HostWorkspace::displays, "host.display-card.mode-line"},
        {HostWorkspace::audio, "host.audio.group-volume.percent"},
        {HostWorkspace::audio, "host.audio.channel-gain.percent"},
        {HostWorkspace::advanced, "host.calibration.clock-line"},
        {HostWorkspace::advanced, "host.calibration.camera.count"},
        {HostWorkspace::advanced, "host.calibration.proposal.confidence"},
        {HostWorkspace::advanced, "host.calibration.proposal.placements"},
        {HostWorkspace::advanced, "host.fine-tuning.info-line"},
        {std::nullopt, "host.control-center.footer-count"},
    };
    for (const auto& c : cases) {
        // Adds the object name to each failure below, since the checks are the same for all cases.
        SCOPED_TRACE(c.objectName);
        // Pages are searched from the window. The control center case replaces this with the sheet
        // it opens.
        QWidget* root = window.get();
        if (c.workspace) {
            // Neighbouring cases select the same workspace again. The command has to keep it
            // selected then, unlike a click on the selected row, which clears the selection.
            window->perform(WindowCommand::SelectWorkspace{*c.workspace});
        } else {
            // This case stands last in the table, so no page is examined while the sheet is open.
            window->perform(WindowCommand::ShowControlCenter{HostControlCenterPage::overview});
            root = window->sheets().current();
            ASSERT_NE(root, nullptr);
        }
        settle();
        const auto labels = root->findChildren<QLabel*>(QString::fromUtf8(c.objectName));
        // An empty list would let the loop below pass without checking a label.
        ASSERT_FALSE(labels.empty());
        for (QLabel* label : labels) {
            EXPECT_EQ(label->font().family(), QStringLiteral("Noto Sans Mono CJK KR"));
            // The hint makes Qt prefer another fixed-width face when the named family is missing.
            EXPECT_EQ(label->font().styleHint(), QFont::Monospace);
            // QFont gives back the family that was asked for, while QFontInfo gives the one really
            // matched. Only this check fails when the face is not installed.
            EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("Noto Sans Mono CJK KR"))
                << "the face is installed and chosen";
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
