/*
 * Answers each read from the software bridge's main display constants. A non-zero failure code
 * gives a reading that holds only that code, with the other fields left at their defaults.
 */
#include "hostkit/display/software_display_topology.hpp"

#include "hostkit/display/software_virtual_display_bridge.hpp"

namespace quorvel {

DisplayTopologyReading SoftwareDisplayTopology::read() {
    DisplayTopologyReading reading;
    reading.failureCode = failureCode_;
    if (failureCode_ != 0) return reading;
    reading.mainDisplayID = SoftwareVirtualDisplayBridge::mainDisplayID;
    reading.mainDisplayName = mainDisplayName;
    reading.mainWidth = static_cast<std::int32_t>(SoftwareVirtualDisplayBridge::mainWidth);
    reading.mainHeight = static_cast<std::int32_t>(SoftwareVirtualDisplayBridge::mainHeight);
    return reading;
}

}  // namespace quorvel
