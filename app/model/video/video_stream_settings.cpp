/*
 * Tracks, for each receiver, the settings that last worked and at most one fallback while others
 * are tried. beginSettingsChange() copies the working settings into the fallback; after that
 * either confirm() replaces them and drops it, or takeRollback() removes it and restore() writes
 * it back to the pending record and the layout. State changes are asserted to run on the main
 * actor's queue.
 */
#include "app/model/video/video_stream_settings.hpp"

#include "app/model/video/video_stream_context.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

std::optional<KnownGoodStreamSettings> VideoStreamSettings::knownGood(
    const DeviceID& receiver) const {
    auto found = entries_.find(receiver);
    return found == entries_.end() ? std::nullopt : found->second.knownGood;
}

std::optional<KnownGoodStreamSettings> VideoStreamSettings::rollback(
    const DeviceID& receiver) const {
    auto found = entries_.find(receiver);
    return found == entries_.end() ? std::nullopt : found->second.rollback;
}

void VideoStreamSettings::beginSettingsChange(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    Entry& entry = entries_[receiver];
    // A second change before confirmation keeps the first fallback: if A worked, B is being tried
    // and the user picks C, the fallback stays A, not the unproven B. Without known-good settings
    // there is nothing to return to, so no transaction opens either.
    if (entry.rollback || !entry.knownGood) return;
    // The layout opens its transaction only while no change is in flight.
    context_.services().layout.beginCalibrationLayoutTransaction(receiver);
    entry.rollback = entry.knownGood;
}

void VideoStreamSettings::confirm(const DeviceID& receiver,
                                  const KnownGoodStreamSettings& settings) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    Entry& entry = entries_[receiver];
    entry.knownGood = settings;
    entry.rollback.reset();
    context_.services().layout.saveQualityProfile(settings.qualityProfile, receiver);
    context_.services().layout.saveDisplayMode(settings.displayMode, receiver);
}

std::optional<KnownGoodStreamSettings> VideoStreamSettings::takeRollback(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto found = entries_.find(receiver);
    if (found == entries_.end() || !found->second.rollback) return std::nullopt;
    std::optional<KnownGoodStreamSettings> fallback = found->second.rollback;
    // Taking empties the slot, so a second failure in a row finds no fallback and cannot restore
    // the same settings endlessly.
    found->second.rollback.reset();
    return fallback;
}

void VideoStreamSettings::restore(const DeviceID& receiver,
                                  const KnownGoodStreamSettings& fallback) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    // Only the pending record and the layout are written; entries_ stays as it is, and knownGood
    // changes again at the next confirm() or forget().
    context_.delegate().updatePending(receiver, [&](PendingReceiver& pending) {
        pending.qualityProfile = fallback.qualityProfile;
        pending.selectedDisplayMode = fallback.displayMode;
    });
    StreamLayoutSeam& layout = context_.services().layout;
    layout.confirmCalibrationLayoutTransaction(receiver);
    layout.saveQualityProfile(fallback.qualityProfile, receiver);
    layout.saveDisplayMode(fallback.displayMode, receiver);
}

void VideoStreamSettings::forget(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    // The entry itself remains, merely emptied, so hasEntry() still answers true for this receiver
    // until clear().
    Entry& entry = entries_[receiver];
    entry.knownGood.reset();
    entry.rollback.reset();
}

}  // namespace quorvel
