/*
 * Builds the section of cable devices from the snapshot: a fixed title, then either one explaining
 * text or one card per device.
 */
#include "app/presenters/window/usb_devices_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

USBDevicesPresentation presentUSBDevices(const HostWindowSnapshot& snapshot) {
    const ConnectionPolicy policy = snapshot.state.connectionPolicy;
    USBDevicesPresentation out;
    out.title = "USB 케이블 기기";
    // The policy is tested before the list, so devices still listed under a policy without USB get
    // no card, and the text names the policy.
    if (!allowsUSB(policy)) {
        // The same words serve both policies without USB.
        out.bodyText = "무선 전용 모드에서는 USB 기기 검색을 중지합니다.";
        return out;
    }
    if (snapshot.state.usbDevices.empty()) {
        out.bodyText =
            "iPhone 또는 iPad에서 수신 앱을 연 뒤 USB 케이블로 연결하면 여기에 표시됩니다.";
        return out;
    }
    for (const auto& device : snapshot.state.usbDevices) {
        out.rows.push_back({device.deviceID, "cable.connector", device.displayName(),
                            "자동 최적 연결 1순위 · USB 전용 터널",
                            presentUSBRolePicker(device, policy)});
    }
    return out;
}

}  // namespace quorvel
