/*
 * Fills the direct address section from the snapshot, where the field shows the model's own text
 * and the connection policy alone decides whether the button is enabled.
 */
#include "app/presenters/window/direct_address_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

DirectAddressPresentation presentDirectAddress(const HostWindowSnapshot& snapshot) {
    DirectAddressPresentation out;
    out.title = "직접 주소로 연결";
    out.caption.text =
        "mDNS(Avahi)가 차단된 라우터에서는 수신 기기의 사설 IP 주소나 .local 이름을 입력하세요. "
        "외부 "
        "인터넷 주소는 차단됩니다.";
    out.caption.lines = 2;
    out.field.objectName = "host.connect.address";
    out.field.text = snapshot.state.manualAddress;
    out.field.placeholder = "예: 192.168.1.25 또는 ipad.local";
    // The accessible texts are copies of the title and the placeholder, so both must be set before
    // these lines; otherwise empty strings would be copied.
    out.field.accessibleName = out.title;
    out.field.accessibleDescription = out.field.placeholder;
    // An empty field does not disable the button: the model says what is
    // missing.
    out.connect = labelledButton("host.connect.address-connect", "인증 후 연결", "",
                                 WindowCommand::ConnectManualAddress{}, ButtonStyle::prominent,
                                 snapshot.state.connectionPolicy != ConnectionPolicy::usbOnly);
    return out;
}

}  // namespace quorvel
