#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/calibration/acoustic_measurements_presenter.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

// One measured speaker under review: where its review stands, its six gains
// (proposed while it waits, approved once approved) and the bands' verdicts,
// and, while its proposal waits, the approval and the flat choice.
struct RoomCorrectionRowPresentation {
    DeviceID id;
    std::string name;
    ReservedTextPresentation phase;
    std::string gains;
    std::string verdicts;
    std::optional<ButtonPresentation> approve;
    std::optional<ButtonPresentation> reject;

    bool operator==(const RoomCorrectionRowPresentation&) const = default;
};

// The review of the last room measurement: its heading with the room-EQ
// line, a row per measured speaker in the measurement's order, and the two
// answers for every waiting proposal at once.
struct RoomCorrectionReviewPresentation {
    LabelPresentation heading;
    ReservedTextPresentation status;
    std::vector<RoomCorrectionRowPresentation> rows;
    std::optional<ButtonPresentation> approveAll;
    std::optional<ButtonPresentation> rejectAll;

    bool operator==(const RoomCorrectionReviewPresentation&) const = default;
};

// The calibration panel's room measurement: its start button (enabled once
// the iPhone at the listening position is ready and no other flow runs) or,
// while it runs, its stop button, with its status; the switch of the 30-minute
// ambience check with that check's status; and, once a measurement measured
// speakers, their review. Nothing here applies a correction: only the user's
// approval does, speaker by speaker or all at once. Pure; main actor.
struct RoomMeasurementPresentation {
    AcousticMeasurementRowPresentation measurement;
    TogglePresentation ambience;
    ReservedTextPresentation ambienceStatus;
    std::optional<RoomCorrectionReviewPresentation> review;

    bool operator==(const RoomMeasurementPresentation&) const = default;
};

RoomMeasurementPresentation presentRoomMeasurement(const HostWindowSnapshot& snapshot);

// "초저역 +0.0 · 저역 -2.0 · … · 고역 +0.5 dB", the six gains in band order.
std::string roomCorrectionGainsText(const AdaptiveAcousticCorrectionCurve& curve);

}  // namespace quorvel
