/*
 * Defines the snapshot's copy, move and destruction out of line as memberwise defaults, so
 * including files only call them and do not generate code for its nested members.
 */
#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

HostWindowSnapshot::HostWindowSnapshot() = default;
HostWindowSnapshot::HostWindowSnapshot(const HostWindowSnapshot&) = default;
HostWindowSnapshot::HostWindowSnapshot(HostWindowSnapshot&&) noexcept = default;
HostWindowSnapshot& HostWindowSnapshot::operator=(const HostWindowSnapshot&) = default;
HostWindowSnapshot& HostWindowSnapshot::operator=(HostWindowSnapshot&&) noexcept = default;
HostWindowSnapshot::~HostWindowSnapshot() = default;

}  // namespace quorvel
