/*
 * Turns a connection policy into Korean display text and into yes-or-no answers about the links it
 * permits or limits. The functions are pure and share no state, so they may be called in any
 * order. A new enumerator must be considered in each of them: the plain comparisons still give it
 * an answer, for instance network discovery is allowed for whatever is not usbOnly.
 */
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

std::string_view title(ConnectionPolicy policy) {
    switch (policy) {
        case ConnectionPolicy::automatic:
            return "자동 · 최적 연결";
        case ConnectionPolicy::wiredOnly:
            return "모든 유선 · USB + Ethernet";
        case ConnectionPolicy::ethernetOnly:
            return "Ethernet만";
        case ConnectionPolicy::usbOnly:
            return "USB 케이블만";
        case ConnectionPolicy::wirelessOnly:
            return "무선 전용";
    }
    // Reached only by a value that matches no enumerator, which gets empty text.
    return {};
}

std::string_view detail(ConnectionPolicy policy) {
    switch (policy) {
        case ConnectionPolicy::automatic:
            return "USB → Thunderbolt/Ethernet → 같은 공유기의 Wi‑Fi → 기기 간 Wi‑Fi 순서로 "
                   "시작하고, 연결 실패나 경로 제약이 확인되면 다음 안정 경로를 선택합니다. "
                   "Bluetooth는 컴퓨터와 수신기 사이의 화면·오디오 전송 경로로 지원하지 않습니다.";
        case ConnectionPolicy::wiredOnly:
            return "USB, Thunderbolt Bridge, Ethernet만 허용하며 무선으로 전환하지 않습니다.";
        case ConnectionPolicy::ethernetOnly:
            return "Thunderbolt Bridge와 Ethernet만 허용하며 USB 터널과 무선을 사용하지 않습니다.";
        case ConnectionPolicy::usbOnly:
            return "iPhone/iPad USB 터널만 허용하고 네트워크 검색과 무선 폴백을 끕니다.";
        case ConnectionPolicy::wirelessOnly:
            return "일반 Wi‑Fi와 기기 간 P2P Wi‑Fi를 사용합니다.";
    }
    return {};
}

bool allowsUSB(ConnectionPolicy policy) {
    return policy == ConnectionPolicy::automatic || policy == ConnectionPolicy::wiredOnly ||
           policy == ConnectionPolicy::usbOnly;
}

bool allowsNetworkDiscovery(ConnectionPolicy policy) {
    return policy != ConnectionPolicy::usbOnly;
}

// A false result does not mean that network links are open: usbOnly also gives false, and
// allowsNetworkDiscovery is what turns them off.
bool restrictsNetworkLinks(ConnectionPolicy policy) {
    return policy == ConnectionPolicy::wiredOnly || policy == ConnectionPolicy::ethernetOnly ||
           policy == ConnectionPolicy::wirelessOnly;
}

bool restrictsLink(ConnectionPolicy policy, LinkKind link) {
    switch (policy) {
        // Both wired policies answer true whatever the link, even a wireless one, so true does not
        // mean that the link is permitted.
        case ConnectionPolicy::wiredOnly:
        case ConnectionPolicy::ethernetOnly:
            return true;
        // Under wirelessOnly, wifi gives true and peerToPeer false, although restrictsNetworkLinks
        // is true for the policy as a whole.
        case ConnectionPolicy::wirelessOnly:
            return link != LinkKind::peerToPeer;
        case ConnectionPolicy::automatic:
        case ConnectionPolicy::usbOnly:
            return false;
    }
    return false;
}

}  // namespace quorvel
