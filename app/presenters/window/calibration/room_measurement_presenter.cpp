/*
 * Builds the room measurement section from the snapshot: the start or stop button, the ambience
 * switch and, when there are room corrections, a review with one row per correction. The helpers
 * turn band decisions and gains into text, and correctionRow joins them with the phase line and
 * the answer buttons. Six bands in one fixed order run through all of it, with the band's enum
 * value as the index. Answers leave as commands held in the buttons.
 */
#include "app/presenters/window/calibration/room_measurement_presenter.hpp"

#include <array>
#include <cstdio>

#include "app/presenters/window/home/connected_devices_presenter.hpp"

namespace quorvel {

namespace {

using namespace SoundCommand;

// Indexed both by the value of MaterialFrequencyBand and by a gain's position, so the order must
// match both. Swapping two names would still compile and label gains with the wrong band.
constexpr std::array<const char*, 6> kBandNames = {"초저역", "저역",   "중저역",
                                                   "중역",   "중고역", "고역"};

const char* bandName(MaterialFrequencyBand band) {
    return kBandNames[static_cast<std::size_t>(band)];
}

std::string gainsText(const std::array<double, 6>& gains) {
    std::string text;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        char gain[16];
        std::snprintf(gain, sizeof gain, "%+.1f", gains[i]);
        if (!text.empty()) text += " · ";
        text += std::string(kBandNames[i]) + " " + gain;
    }
    return text + " dB";
}

// What the room did to a band, where it did anything worth saying.
const char* verdictText(AcousticResponseClassification classification) {
    // Null means there is nothing to report, and verdictsText skips such a band. An unreliable
    // measurement is not treated as neutral; it gets its own text.
    switch (classification) {
        case AcousticResponseClassification::neutral:
            return nullptr;
        case AcousticResponseClassification::roomPeak:
            return "방 울림 피크";
        case AcousticResponseClassification::shallowDip:
            return "얕은 골";
        case AcousticResponseClassification::deepNull:
            return "깊은 상쇄 · 보정하지 않음";
        case AcousticResponseClassification::unreliable:
            return "측정 불확실";
    }
    return nullptr;
}

std::string verdictsText(const std::vector<AcousticBandCorrectionDecision>& decisions) {
    std::string text;
    // With value 0 neutral, value 1 a room peak and value 3 a shallow dip, the result is "판정: 저역 방
    // 울림 피크 · 중역 얕은 골".
    for (const auto& decision : decisions) {
        const char* verdict = verdictText(decision.classification);
        if (verdict == nullptr) continue;
        if (!text.empty()) text += " · ";
        text += std::string(bandName(decision.band)) + " " + verdict;
    }
    return text.empty() ? "판정: 모든 대역 고름" : "판정: " + text;
}

ReservedTextPresentation phaseText(const HostWindowRoomCorrection& row) {
    ReservedTextPresentation out;
    out.lines = 1;
    // Tested before the phase, so a waiting row reads as waiting whatever reviewPhase holds.
    if (row.isAwaitingApproval) {
        out.text = "승인 대기 · 승인하기 전에는 적용하지 않습니다.";
        out.colour = ColourRole::orange;
        return out;
    }
    // The phase is optional and must be ruled out as empty before the switch dereferences it.
    if (!row.reviewPhase) {
        out.text = "제안 없음 · 이 스피커는 보정하지 않습니다.";
        return out;
    }
    switch (*row.reviewPhase) {
        case AdaptiveAcousticCorrectionReviewPhase::authorized:
            // An authorized phase is not enough to call the correction approved: once the approval
            // is no longer in force, the row asks for a new measurement.
            if (row.isApprovalInForce) {
                out.text = "승인됨 · 배치와 출력 경로가 같은 동안 적용합니다.";
                out.colour = ColourRole::green;
            } else {
                out.text = "승인 만료 · 연결이 바뀌어 다시 측정해야 합니다.";
                out.colour = ColourRole::orange;
            }
            return out;
        case AdaptiveAcousticCorrectionReviewPhase::rejected:
            out.text = "사용 안 함 · Flat 상태를 유지합니다.";
            return out;
        case AdaptiveAcousticCorrectionReviewPhase::invalidated:
            out.text = "폐기됨 · 배치 또는 출력 경로가 바뀌어 다시 측정해야 합니다.";
            out.colour = ColourRole::orange;
            return out;
        case AdaptiveAcousticCorrectionReviewPhase::idle:
        // Gets here only when isAwaitingApproval is false, so this phase reads as no proposal, the
        // same as idle.
        case AdaptiveAcousticCorrectionReviewPhase::awaitingUserApproval:
            break;
    }
    out.text = "제안 없음 · 이 스피커는 보정하지 않습니다.";
    return out;
}

RoomCorrectionRowPresentation correctionRow(const HostWindowRoomCorrection& row) {
    RoomCorrectionRowPresentation out;
    out.id = row.id;
    out.name = row.name;
    out.phase = phaseText(row);
    const std::string suffix = lowerCaseIdentifier(row.id);
    if (row.isAwaitingApproval) {
        // Gains start at zero and each decision fills the slot of its own band, so the decisions
        // may come in any order and a band without one shows "+0.0".
        std::array<double, 6> gains{};
        for (const auto& decision : row.decisions) {
            gains[static_cast<std::size_t>(decision.band)] = decision.correctionGainDB;
        }
        out.gains = "제안 " + gainsText(gains);
        out.verdicts = verdictsText(row.decisions);
        out.approve =
            labelledButton("host.room-correction.approve." + suffix, "승인", "checkmark.circle",
                           ApproveRoomCorrection{row.id}, ButtonStyle::prominent);
        // The visible caption is the same on every row; the speaker's name in the accessible name
        // tells the buttons apart.
        out.approve->accessibleName = row.name + " 룸 EQ 승인";
        out.reject = labelledButton("host.room-correction.reject." + suffix, "Flat 유지", "",
                                    RejectRoomCorrection{row.id}, ButtonStyle::bordered);
        out.reject->accessibleName = row.name + " 룸 EQ 사용 안 함";
    } else if (row.approvedCurve) {
        // Reached only when no proposal waits, so a new proposal hides the approved gains until it
        // is answered. With neither, gains and verdicts stay empty.
        out.gains = "적용 " + roomCorrectionGainsText(*row.approvedCurve);
    }
    return out;
}

}  // namespace

std::string roomCorrectionGainsText(const AdaptiveAcousticCorrectionCurve& curve) {
    return gainsText(curve.gainsInBandOrder());
}

RoomMeasurementPresentation presentRoomMeasurement(const HostWindowSnapshot& snapshot) {
    const HostPublishedState& state = snapshot.state;
    const HostWindowAudioSnapshot& audio = snapshot.audio;
    RoomMeasurementPresentation out;
    if (audio.hasActiveRoomAcousticMeasurement) {
        out.measurement.button =
            labelledButton("host.room-measurement.stop", "룸 측정 중지", "stop.circle.fill",
                           StopRoomAcousticMeasurement{}, ButtonStyle::destructive);
    } else {
        out.measurement.button =
            labelledButton("host.room-measurement.start", "iPhone으로 룸 응답 측정",
                           "waveform.and.mic", StartRoomAcousticMeasurement{},
                           ButtonStyle::bordered, audio.canStartRoomAcousticMeasurement);
        out.measurement.button.toolTip =
            "청취 위치의 iPhone이 각 iPad의 측정음을 차례로 듣습니다. 제안은 승인한 뒤에만 "
            "적용합니다.";
    }
    out.measurement.status.text = state.roomAcousticMeasurementStatus;
    out.measurement.status.lines = 2;

    out.ambience.objectName = "host.room-measurement.ambience";
    out.ambience.text = "30분마다 룸 EQ 자동 점검";
    out.ambience.toolTip =
        "승인된 룸 EQ가 있을 때만 음악이 멈춘 동안 다시 측정합니다. 새 제안도 승인하기 "
        "전에는 적용하지 않습니다.";
    out.ambience.checked = state.automaticAmbienceAdaptiveEnabled;
    // Each command names its target state instead of asking for a flip, so sending one twice
    // requests the same state.
    out.ambience.whenOn = SetAutomaticAmbienceAdaptiveEnabled{true};
    out.ambience.whenOff = SetAutomaticAmbienceAdaptiveEnabled{false};
    out.ambienceStatus.text = state.automaticAmbienceAdaptiveRuntimeStatus;
    out.ambienceStatus.lines = 2;

    // Measurement and ambience are complete by now; leaving review unset avoids a heading with no
    // rows under it.
    if (audio.roomCorrections.empty()) return out;
    RoomCorrectionReviewPresentation review;
    review.heading = {"룸 EQ 제안 검토", "slider.horizontal.3", ColourRole::primary,
                      TextStyle::headline};
    review.status.text = snapshot.roomCorrectionStatusText;
    review.status.lines = 2;
    std::size_t waiting = 0;
    for (const auto& row : audio.roomCorrections) {
        review.rows.push_back(correctionRow(row));
        if (row.isAwaitingApproval) ++waiting;
    }
    // One waiting row is enough for both buttons. Their commands carry no id, unlike the row
    // buttons, and so address all waiting proposals.
    if (waiting > 0) {
        review.approveAll = labelledButton("host.room-correction.approve-all", "모든 제안 승인",
                                           "checkmark.circle.fill", ApproveRoomCorrection{},
                                           ButtonStyle::prominent);
        review.rejectAll = labelledButton("host.room-correction.reject-all", "모두 Flat 유지", "",
                                          RejectRoomCorrection{}, ButtonStyle::bordered);
    }
    out.review = std::move(review);
    return out;
}

}  // namespace quorvel
