/*
 * Defaulted here, so copying, moving and comparing go member by member, and code that includes the
 * header links to these definitions.
 */
#include "app/model/host_device_controls_snapshot.hpp"

namespace quorvel {

HostDeviceControlsSnapshot::HostDeviceControlsSnapshot() = default;
HostDeviceControlsSnapshot::HostDeviceControlsSnapshot(const HostDeviceControlsSnapshot&) = default;
HostDeviceControlsSnapshot::HostDeviceControlsSnapshot(HostDeviceControlsSnapshot&&) noexcept =
    default;
HostDeviceControlsSnapshot& HostDeviceControlsSnapshot::operator=(
    const HostDeviceControlsSnapshot&) = default;
HostDeviceControlsSnapshot& HostDeviceControlsSnapshot::operator=(
    HostDeviceControlsSnapshot&&) noexcept = default;
HostDeviceControlsSnapshot::~HostDeviceControlsSnapshot() = default;
// The vectors compare in order: the same paused receivers listed in another order make two
// snapshots unequal.
bool HostDeviceControlsSnapshot::operator==(const HostDeviceControlsSnapshot&) const = default;

}  // namespace quorvel
