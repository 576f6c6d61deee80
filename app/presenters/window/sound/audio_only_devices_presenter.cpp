/*
 * Builds the section for speaker-only devices from one snapshot, or nothing when it lists no such
 * session. The pulse and stereo test come from their own presenters; each session then becomes one
 * row, in snapshot order, with its colour taken from sessionPhaseColour.
 */
#include "app/presenters/window/sound/audio_only_devices_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_summary_titles.hpp"

namespace quorvel {

ColourRole sessionPhaseColour(DeviceSessionConnectionPhase phase) {
    switch (phase) {
        case DeviceSessionConnectionPhase::ready:
            return ColourRole::green;
        // Phases on the way to ready share orange with degraded and reconnecting, so green stands
        // for ready alone.
        case DeviceSessionConnectionPhase::authenticated:
        case DeviceSessionConnectionPhase::configuring:
        case DeviceSessionConnectionPhase::degraded:
        case DeviceSessionConnectionPhase::reconnecting:
            return ColourRole::orange;
        case DeviceSessionConnectionPhase::stopping:
        case DeviceSessionConnectionPhase::stopped:
            return ColourRole::secondary;
        case DeviceSessionConnectionPhase::failed:
            return ColourRole::red;
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new phase is left out.
    return ColourRole::secondary;
}

std::optional<AudioOnlyDevicesPresentation> presentAudioOnlyDevices(
    const HostWindowSnapshot& snapshot) {
    const auto& sessions = snapshot.audio.audioOnlyDeviceSessions;
    if (sessions.empty()) return std::nullopt;
    AudioOnlyDevicesPresentation out;
    out.title = "연결된 오디오 전용 기기";
    out.badge = {"영상 리소스 사용 안 함", "", ColourRole::green, TextStyle::caption, true};
    // With a display connected the pulse stays empty, while the stereo test is filled either way.
    if (snapshot.state.connectedDisplays.empty()) {
        out.pulse = presentSynchronizedPulse(snapshot);
    }
    out.stereoTest = presentStereoTest(snapshot);
    for (const auto& session : sessions) {
        AudioOnlyDeviceRowPresentation row;
        row.id = session.id;
        row.phaseColour = sessionPhaseColour(session.phase);
        row.name = session.name;
        row.detail =
            std::string(activeRolesTitle(session)) + " · " + std::string(phaseTitle(session));
        row.disconnect = labelledButton("", "안전하게 종료", "",
                                        SoundCommand::RequestAudioOnlyDisconnect{session},
                                        ButtonStyle::destructive);
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace quorvel
