/*
 * Builds the removal steps as finished Korean sentences, joining the given install folder with the
 * service, folder and file name constants.
 */
#include "app/presenters/window/removal_guide_sheet_presenter.hpp"

#include "hostkit/login/autostart_entry.hpp"
#include "hostkit/secrets/keychain_identity_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "hostkit/settings/user_defaults_file.hpp"

namespace quorvel {

std::vector<std::string> removalGuideSteps(std::string_view installFolder) {
    // Shown to the user as it stands; the variable is not expanded here.
    const std::string configuration = "$XDG_CONFIG_HOME/";
    // Step 3 searches for this name up to its last dot, so "a.b.c" gives "a.b". Both service names
    // must share that part, or the search misses the second item.
    const std::string identity(KeychainIdentityStore::kService);
    const std::string trustedPeers(TrustedPeerStore::kService);
    // What both items' service names begin with: a search finds the two.
    std::string common = identity.substr(0, identity.rfind('.'));
    return {
        "1. 이 화면의 ‘신뢰 기기 기록 초기화’를 실행합니다.",
        "2. Brelvane를 종료하고 설치 폴더(" + std::string(installFolder) + ")의 앱을 삭제합니다.",
        "3. 암호 및 키에서 ‘" + common + "’로 검색해 " + identity + "와 " + trustedPeers +
            "로 시작하는 항목만 삭제합니다.",
        "4. 로그인할 때 시작하지 않도록 " + configuration + std::string(kAutostartFolderName) +
            "/" + std::string(kAutostartEntryName) + "을 삭제합니다.",
        "5. 완전 초기화가 필요하면 " + configuration + std::string(kUserDefaultsFolderName) + "/" +
            std::string(kUserDefaultsFileName) + "도 삭제합니다.",
        "6. 수신 컴퓨터·iPhone·iPad 앱은 각 기기에서 별도로 삭제합니다.",
    };
}

}  // namespace quorvel
