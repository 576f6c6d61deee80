/*
 * Builds the fixed ids and the valid capabilities, descriptor and display mode that the protocol
 * tests copy and then edit, so every fixture has to stay valid as returned.
 */
#pragma once

#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_capabilities.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel::testing {

// The text must be a well-formed UUID, because the parse result is dereferenced without a check.
inline Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

inline DeviceID receiverA() {
    return DeviceID{uuid("5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A")};
}
inline DeviceID receiverB() {
    return DeviceID{uuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")};
}

// A 2732 x 2048 iPad panel at 120 Hz, the receiver of most fixtures.
inline ReceiverCapabilities validCapabilities() {
    // The stream limit equals the longer panel side, the most it may be. The room measurement
    // version stays absent, since validation refuses one on iPadOS.
    ReceiverCapabilities c;
    c.platform = DevicePlatform::iPadOS;
    c.nativeWidth = 2732;
    c.nativeHeight = 2048;
    c.maximumRefreshRate = 120;
    c.maximumStreamPixelDimension = 2732;
    c.compatibilityTier = ReceiverCompatibilityTier::current;
    c.supportsHEVC = true;
    c.supportsHDR = true;
    c.supportsTouch = true;
    c.remoteInputCapabilities = RemoteInputCapabilities(63);
    return c;
}

inline ReceiverDescriptor validDescriptor() {
    return ReceiverDescriptor{receiverA(), "거실 iPad", validCapabilities()};
}

inline DisplayMode validMode() {
    return DisplayMode{2732, 2048, 2.0, 60};
}

}  // namespace quorvel::testing
