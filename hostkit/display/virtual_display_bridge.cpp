/*
 * Turns a request for a virtual display into the descriptor a bridge makes it from, filling in the
 * default name and the physical size.
 */
#include "hostkit/display/virtual_display_bridge.hpp"

#include <algorithm>

namespace quorvel {

VirtualDisplayDescriptor makeVirtualDisplayDescriptor(const VirtualDisplayRequest& request) {
    VirtualDisplayDescriptor descriptor;
    descriptor.name = request.name.value_or("Quorvel");
    descriptor.maxPixelsWide = request.width;
    descriptor.maxPixelsHigh = request.height;
    // At 96 pixels per inch, 1920 pixels become 1920 × 25.4 / 96 = 508 mm; at 0 the divisor is 72,
    // giving about 677 mm.
    double density = static_cast<double>(std::max<std::uint32_t>(request.pixelsPerInch, 72));
    descriptor.widthMillimetres = static_cast<double>(request.width) * 25.4 / density;
    descriptor.heightMillimetres = static_cast<double>(request.height) * 25.4 / density;
    descriptor.serialNumber = request.serialNumber;
    descriptor.hiDPI = request.hiDPI;
    descriptor.modeWidth = request.modeWidth;
    descriptor.modeHeight = request.modeHeight;
    descriptor.refreshRate = request.refreshRate;
    return descriptor;
}

}  // namespace quorvel
