/*
 * Writes the measured speakers and their correction reviews as one line of text. It walks the
 * measured speakers, looks up the review of each, and adds as much as that review holds: its
 * phase, then its band decisions.
 */
#include "app/presenters/room_correction_presenter.hpp"

#include <cstdio>

#include "app/presenters/host_command_channel.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

namespace {

std::string decibels(double value) {
    char text[32];
    // The plus flag prints the sign of gains too: 2.0 gives "+2.0 dB", -1.5 gives "-1.5 dB".
    std::snprintf(text, sizeof text, "%+.1f dB", value);
    return text;
}

}  // namespace

std::string roomCorrectionRows(const RoomAcousticCorrections& corrections,
                               const std::function<std::string(const DeviceID&)>& displayName) {
    if (corrections.measuredSpeakers().empty()) return "측정된 스피커 없음";
    std::string reply;
    for (const auto& [speaker, node] : corrections.measuredSpeakers()) {
        // The separator goes in front of a row, so the early continues below leave no stray one
        // behind.
        if (!reply.empty()) reply += " | ";
        reply +=
            HostCommandChannel::escaped(displayName(speaker)) + " " + speaker.description() + ": ";
        auto review = corrections.reviews().find(speaker);
        if (review == corrections.reviews().end()) {
            reply += "제안 없음";
            continue;
        }
        reply += std::string(caseName(review->second.phase()));
        if (corrections.hasValidAuthorizedRoomCorrection(speaker)) reply += " (적용 가능)";
        // A review without a proposal ends its row after the phase.
        if (!review->second.proposal()) continue;
        for (const auto& decision : review->second.proposal()->decisions) {
            reply += " · " + std::string(caseName(decision.band)) + " " +
                     std::string(caseName(decision.classification)) + " " +
                     decibels(decision.correctionGainDB);
        }
    }
    return reply;
}

}  // namespace quorvel
