/*
 * Arms or disarms the ambience check from two published flags, the setting and the running state.
 * Calling schedule again is harmless to the count: the first armed call takes the uptime, and
 * later ones hand that same time to the seam until stop clears it.
 */
#include "app/model/ambience/ambience_maintenance_schedule.hpp"

namespace quorvel {

AmbienceMaintenanceSchedule::AmbienceMaintenanceSchedule(const Clock& clock,
                                                         HostStatePublisher& publisher,
                                                         AmbienceMaintenanceSeam& seam)
    : clock_(clock), publisher_(publisher), seam_(seam) {}

void AmbienceMaintenanceSchedule::schedule() {
    const HostPublishedState& state = publisher_.state();
    if (!state.automaticAmbienceAdaptiveEnabled) {
        // The start time is kept, so switching the setting off and on within one run continues the
        // old count.
        seam_.disarm();
        return;
    }
    if (!state.isRunning) {
        seam_.disarm();
        publisher_.publish([](HostPublishedState& published) {
            published.automaticAmbienceAdaptiveRuntimeStatus =
                "호스트를 시작하면 30분 주기 안전 점검을 예약합니다.";
        });
        return;
    }
    if (!enabledAt_) enabledAt_ = clock_.uptimeNanoseconds();
    seam_.evaluate(*enabledAt_);
}

void AmbienceMaintenanceSchedule::stop() {
    seam_.reset();
    enabledAt_.reset();
    if (!publisher_.state().automaticAmbienceAdaptiveEnabled) return;
    publisher_.publish([](HostPublishedState& published) {
        published.automaticAmbienceAdaptiveRuntimeStatus =
            "호스트를 다시 시작하면 30분 주기 안전 점검을 재개합니다.";
    });
}

}  // namespace quorvel
