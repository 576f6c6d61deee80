#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/acoustic/active_host_speaker_test.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/receiver_speaker_test.hpp"
#include "core/surround/speaker_identification_plan.hpp"

namespace quorvel {

// One end device of a proposed pair, for the picker of the real left one.
struct SpeakerEndpointChoice {
    DeviceID id;
    std::string name;
    bool wasProposedLeft = false;

    bool operator==(const SpeakerEndpointChoice&) const = default;
};

// The fixed content of the identification test: its tones, the commands
// that carry them, and its texts. Pure functions.
struct LeftRightSpeakerTestRules {
    static constexpr std::uint64_t countdownMilliseconds = 3000;
    static constexpr std::string_view initialStatus =
        "연결 후 낮은 음량의 좌·우 식별음으로 스피커를 확인할 수 있습니다.";

    // A single device plays 440 Hz on its left speaker, then 660 Hz on its
    // right one; of a pair, the left end plays 440 Hz and the right end
    // 660 Hz 620 ms later, both on their centre. Devices between the ends
    // play nothing.
    static std::vector<ReceiverSpeakerTestStep> steps(SpeakerIdentificationRole role);
    static std::set<ReceiverSpeakerTestChannel> expectedChannels(SpeakerIdentificationRole role);
    static std::string roleName(SpeakerIdentificationRole role);

    // The token is the receiver's audio session token: the command's
    // field keeps its older name.
    static ReceiverSpeakerTestCommand command(const Uuid& testID, const Uuid& challengeID,
                                              const DeviceID& receiver, const Bytes& audioToken,
                                              ReceiverSpeakerTestAuthorization authorization,
                                              SpeakerIdentificationRole role);

    static std::string_view failureText(std::optional<ReceiverSpeakerTestFailure> failure);
    // One line naming who plays which side; names come from `name`.
    static std::string summaryText(const SpeakerIdentificationPlan& plan,
                                   const std::function<std::string(const DeviceID&)>& name);
    static std::string_view basisExplanation(SpeakerIdentificationBasis basis);
};

// The participants of recently ended tests, so that what a receiver still
// says about a test the host already ended (its own `cancelled` after the
// host's cancel, a `started` after the timeout) is dropped quietly instead
// of being taken for a forged receipt. Entries live 15 s on the host's
// monotonic clock, so a step of the wall clock neither stretches nor
// shortens them; only the newest 32 are kept. Plain value; the caller
// passes `now`.
class RecentlyEndedSpeakerTests {
public:
    static constexpr std::uint64_t lifetimeNanoseconds = 15'000'000'000;
    static constexpr std::size_t capacity = 32;

    void remember(const ActiveHostSpeakerTest& test, std::uint64_t now);
    // Prunes, then tells whether the receipt's sender took part in an
    // ended test with the receipt's test and challenge ids.
    bool contains(const ReceiverSpeakerTestReceipt& receipt, std::uint64_t now);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        DeviceID receiverID;
        Uuid testID;
        Uuid challengeID;
        std::uint64_t expiresAt = 0;
    };
    void prune(std::uint64_t now);

    std::deque<Entry> entries_;  // oldest first
};

}  // namespace quorvel
