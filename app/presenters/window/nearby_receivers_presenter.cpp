/*
 * Turns the snapshot's nearby receivers into a section with a heading, a refresh button, a caption
 * and one body. The first three are set before the body is chosen, so they are present in each
 * case. The notice and searching cases return early with a text and no rows; the card case fills
 * rows and leaves the text empty.
 */
#include "app/presenters/window/nearby_receivers_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

NearbyReceiversPresentation presentNearbyReceivers(const HostWindowSnapshot& snapshot) {
    NearbyReceiversPresentation out;
    out.title = "주변 수신 기기";
    out.refresh = labelledButton("host.receivers.refresh", "새로고침", "arrow.clockwise",
                                 WindowCommand::RefreshReceivers{}, ButtonStyle::bordered,
                                 snapshot.canRefreshNearbyReceivers);
    out.refresh.toolTip = "mDNS(Avahi)로 주변 수신기 목록을 즉시 다시 검색합니다.";
    out.caption =
        "자동 연결의 기본 우선순위는 USB, Thunderbolt/Ethernet, 기기 간 Wi‑Fi, 일반 Wi‑Fi이며 최근 "
        "상태가 나쁜 경로는 뒤로 조정합니다. Bluetooth는 컴퓨터와 수신기 사이의 전송 경로가 "
        "아닙니다. 첫 릴리스는 수신기 내장 스피커만 지원하며 Bluetooth·AirPlay·유선/USB 외장 "
        "오디오 재출력은 지원하지 않습니다.";
    // Tested before the empty list, because under this policy an empty list must not read as a
    // search in progress.
    if (snapshot.state.connectionPolicy == ConnectionPolicy::usbOnly) {
        out.body = NearbyReceiversBody::usbOnlyNotice;
        out.bodyText = "USB 케이블만 모드에서는 네트워크 검색을 완전히 중지합니다.";
        return out;
    }
    if (snapshot.nearbyReceivers.empty()) {
        out.body = NearbyReceiversBody::searching;
        out.bodyText = "같은 네트워크와 근처 기기를 검색하는 중…";
        return out;
    }
    out.body = NearbyReceiversBody::receivers;
    for (const auto& nearby : snapshot.nearbyReceivers) {
        const auto& receiver = nearby.receiver;
        NearbyReceiverRowPresentation row;
        row.receiver = receiver;
        row.symbol = "ipad.and.iphone";
        row.name = receiver.displayName;
        // An interface name of "eth0" ends the line in " · eth0"; an absent one falls back to the
        // generic text, while a present but empty one is kept as it is.
        row.detail = std::string(title(receiver.linkKind)) + " · " +
                     receiver.interfaceName.value_or("로컬 인터페이스");
        if (nearby.isAutomaticReconnectSuppressed) {
            row.paused = LabelPresentation{"사용자 종료 · 자동 연결 일시 정지", "pause.circle.fill",
                                           ColourRole::orange, TextStyle::caption, true};
        }
        row.picker = presentNearbyRolePicker(receiver, nearby.isEndpointBusy);
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace quorvel
