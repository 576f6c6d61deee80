// Which receivers are speakers, in which order they stand, whose device
// clock a flow may bind to, and whether a flow may start now.

#include <algorithm>
#include <set>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/speaker_order.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {
namespace {

// Looks only at the role the connection reports as ready. isAudioReadySpeaker builds on it and
// asks for more.
bool hasReadyAudioRole(const PendingReceiver& record) {
    return record.connectionState.readyRoles().contains(DeviceSessionRoles::audio);
}

}  // namespace

// --- speakers and their order --------------------------------------------------------------

bool AcousticFlowsController::speakerOrderPrecedes(const DeviceID& first,
                                                   const DeviceID& second) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The qualification is needed: inside the class the member of the same name hides the free
    // function that does the comparison.
    return quorvel::speakerOrderPrecedes(state(), first, second);
}

// The strictest speaker test here: besides the ready role it wants the audio transport up and a
// session token present. An unknown receiver is simply not a speaker.
bool AcousticFlowsController::isAudioReadySpeaker(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = record(receiver);
    return pending && hasReadyAudioRole(*pending) && pending->audioTransportReady &&
           pending->audioSessionToken.has_value();
}

// Asks isAudioRoleReceiver, not isAudioReadySpeaker, so do not take a listed row as proof of
// readiness. A row without a pending record is left out.
bool AcousticFlowsController::isSpeakerDisplaySummary(const ConnectedDisplaySummary& row) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = record(row.id);
    return pending && isAudioRoleReceiver(*pending);
}

std::vector<ConnectedDisplaySummary> AcousticFlowsController::speakerDisplaySummaries() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<ConnectedDisplaySummary> rows;
    for (const auto& row : state().connectedDisplays) {
        if (isSpeakerDisplaySummary(row)) rows.push_back(row);
    }
    return rows;
}

// Orders left to right, then top to bottom, then by layoutOrder. A row without a layout node uses
// its layoutOrder as x and 0 as y, so layoutOrder 1 comes before a node at x = 1920. Rows equal in
// all three precede each other in neither direction, as a sort requires.
bool AcousticFlowsController::displayPositionPrecedes(const ConnectedDisplaySummary& a,
                                                      const ConnectedDisplaySummary& b) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const DisplayLayout& layout = delegate_.layout();
    auto nodeOf = [&](const ConnectedDisplaySummary& row) -> const DisplayNode* {
        for (const auto& node : layout.displays) {
            if (node.id == row.id) return &node;
        }
        return nullptr;
    };
    const DisplayNode* nodeA = nodeOf(a);
    const DisplayNode* nodeB = nodeOf(b);
    const std::int64_t xA = nodeA ? nodeA->origin.x : a.layoutOrder;
    const std::int64_t xB = nodeB ? nodeB->origin.x : b.layoutOrder;
    if (xA != xB) return xA < xB;
    const std::int64_t yA = nodeA ? nodeA->origin.y : 0;
    const std::int64_t yB = nodeB ? nodeB->origin.y : 0;
    if (yA != yB) return yA < yB;
    return a.layoutOrder < b.layoutOrder;
}

std::vector<DeviceID> AcousticFlowsController::orderedAudioRoleReceiverIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return quorvel::orderedAudioRoleReceiverIDs(state(), delegate_.pending());
}

std::vector<DeviceID> AcousticFlowsController::audioReadySpeakerReceiverIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<DeviceID> speakers = orderedAudioRoleReceiverIDs();
    // Filtering in place keeps the order of the remaining speakers.
    std::erase_if(speakers, [&](const DeviceID& id) { return !isAudioReadySpeaker(id); });
    return speakers;
}

// Uses screen positions only when each ready speaker has a displayed row; a single one without a
// row switches the whole list to names, so the two orders are not mixed. The ends of this list are
// the devices the acoustic calibration measures.
std::vector<DeviceID> AcousticFlowsController::speakerIdentificationOrderedDeviceIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<DeviceID> speakers = audioReadySpeakerReceiverIDs();
    std::set<DeviceID> displayed;
    for (const auto& row : state().connectedDisplays) displayed.insert(row.id);
    const bool everySpeakerShown =
        std::all_of(speakers.begin(), speakers.end(),
                    [&](const DeviceID& id) { return displayed.contains(id); });
    if (everySpeakerShown) {
        // These rows are not filtered by isAudioReadySpeaker, so a caller that depends on
        // readiness checks it itself, as canStartAcousticCalibration does for both ends.
        std::vector<ConnectedDisplaySummary> rows = speakerDisplaySummaries();
        // The stable sort keeps rows that compare equal in the order of connectedDisplays.
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
            return displayPositionPrecedes(a, b);
        });
        std::vector<DeviceID> ordered;
        ordered.reserve(rows.size());
        for (const auto& row : rows) ordered.push_back(row.id);
        return ordered;
    }
    // Name and UUID text are fetched once per speaker, so the comparator does not have to ask the
    // delegate again for each comparison.
    struct Named {
        DeviceID id;
        std::string name;
        std::string uuid;
    };
    std::vector<Named> named;
    for (const DeviceID& id : speakers) {
        named.push_back({id, delegate_.deviceDisplayName(id), id.rawValue.uuidString()});
    }
    // The UUID text breaks ties between devices of the same name, so their order does not depend
    // on the input and a plain sort is enough.
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        const int order = localizedStandardCompare(a.name, b.name);
        if (order != 0) return order < 0;
        return a.uuid < b.uuid;
    });
    std::vector<DeviceID> ordered;
    ordered.reserve(named.size());
    for (const auto& entry : named) ordered.push_back(entry.id);
    return ordered;
}

// --- device clocks a flow may bind to ------------------------------------------------------

std::optional<ClockSynchronizationUpdate> AcousticFlowsController::usableDeviceClock(
    const DeviceID& receiver, std::uint64_t at) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = record(receiver);
    if (!pending) return std::nullopt;
    // The lookup uses the ID of the connection's own request, so after a reconnect with a new
    // request the clock is asked for under the new ID.
    return deviceClockService_.synchronizedUpdate(receiver, pending->connectionState.request().id,
                                                  at);
}

bool AcousticFlowsController::hasUsableDeviceClock(const DeviceID& receiver,
                                                   std::uint64_t at) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return usableDeviceClock(receiver, at).has_value();
}

bool AcousticFlowsController::isAudioReadySpeakerWithUsableDeviceClock(const DeviceID& receiver,
                                                                       std::uint64_t at) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return isAudioReadySpeaker(receiver) && hasUsableDeviceClock(receiver, at);
}

// Weaker than the test above: neither the audio transport nor a session token is required.
// Listener localization uses this one.
bool AcousticFlowsController::hasReadyAudioRoleAndUsableDeviceClock(const DeviceID& receiver,
                                                                    std::uint64_t at) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = record(receiver);
    return pending && hasReadyAudioRole(*pending) && hasUsableDeviceClock(receiver, at);
}

// --- readiness -----------------------------------------------------------------------------

namespace {

// Both limits are included: for 2 to 4, counts of 2 and 4 pass while 1 and 5 do not.
bool inRange(std::size_t count, std::size_t minimum, std::size_t maximum) {
    return count >= minimum && count <= maximum;
}

}  // namespace

// The flows share the receivers' speakers, microphones and clocks, so one
// runs at a time, and none beside a camera calibration or its confirmation.
bool AcousticFlowsController::canStartSpeakerTest() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Unlike the other start checks, this one allows program audio to be on and asks for no device
    // clock; one ready speaker is enough.
    if (isAnyFlowRunning() || delegate_.cameraCalibrationRunning() ||
        delegate_.calibrationApplicationPending()) {
        return false;
    }
    return !audioReadySpeakerReceiverIDs().empty();
}

bool AcousticFlowsController::canStartSurroundGroupPulse() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (state().programAudioEnabled || isAnyFlowRunning() || delegate_.cameraCalibrationRunning() ||
        delegate_.calibrationApplicationPending()) {
        return false;
    }
    const std::vector<DeviceID> speakers = audioReadySpeakerReceiverIDs();
    // Speakers that are not ready have already been left out of the count, but a fifth ready one
    // blocks the pulse instead of being skipped.
    if (!inRange(speakers.size(), 2, 4)) return false;
    // Read once, so that all the clocks are judged at the same instant.
    const std::uint64_t at = now();
    return std::all_of(speakers.begin(), speakers.end(),
                       [&](const DeviceID& id) { return hasUsableDeviceClock(id, at); });
}

bool AcousticFlowsController::canStartAcousticCalibration() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (state().programAudioEnabled || isAnyFlowRunning() || delegate_.cameraCalibrationRunning() ||
        delegate_.calibrationApplicationPending()) {
        return false;
    }
    const std::vector<DeviceID> devices = speakerIdentificationOrderedDeviceIDs();
    // Also protects front() and back() below, which are undefined on an empty vector. There is no
    // upper limit, since devices between the ends take no part.
    if (devices.size() < 2) return false;
    const std::uint64_t at = now();
    // The measurement runs between the two end devices only.
    return isAudioReadySpeakerWithUsableDeviceClock(devices.front(), at) &&
           isAudioReadySpeakerWithUsableDeviceClock(devices.back(), at);
}

bool AcousticFlowsController::canStartListenerLocalization() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (state().programAudioEnabled || isAnyFlowRunning() || delegate_.cameraCalibrationRunning() ||
        delegate_.calibrationApplicationPending()) {
        return false;
    }
    // Counts all receivers in the audio role, ready or not, so one that is not ready blocks the
    // start. With three receivers of which one is not ready this returns false, while the group
    // pulse would go on with the other two.
    const std::vector<DeviceID> devices = orderedAudioRoleReceiverIDs();
    if (!inRange(devices.size(), 2, 4)) return false;
    const std::uint64_t at = now();
    return std::all_of(devices.begin(), devices.end(), [&](const DeviceID& id) {
        return hasReadyAudioRoleAndUsableDeviceClock(id, at);
    });
}

// Returns the reason why program audio may not be switched on, or none when it may. The first
// match wins, so the order decides which reason is shown. Most start checks here refuse while
// program audio is on, so for those flows the exclusion works in both directions; a speaker test
// only blocks switching it on.
std::optional<std::string> AcousticFlowsController::programAudioStartBlocker() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (records_.activeSpeakerTest) return "스피커 식별음 시험이 끝난 뒤 켜세요.";
    if (records_.activeSurroundGroupPulse) return "동기화 펄스 시험이 끝난 뒤 켜세요.";
    if (records_.activeAcousticCalibration) return "소리 위치 측정이 끝난 뒤 켜세요.";
    if (records_.activeListenerLocalization) return "사용자 음성 청취 위치 측정이 끝난 뒤 켜세요.";
    // The speakers' sound would reach the iPhone's microphone.
    if (records_.activeRoomAcousticMeasurement) return "룸 음향 측정이 끝난 뒤 켜세요.";
    if (delegate_.cameraCalibrationRunning()) return "카메라 보정이 끝난 뒤 켜세요.";
    return std::nullopt;
}

bool AcousticFlowsController::canStartRoomAcousticMeasurement() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (state().programAudioEnabled || isAnyFlowRunning() || delegate_.cameraCalibrationRunning() ||
        delegate_.calibrationApplicationPending()) {
        return false;
    }
    // The sensor is looked up apart from the speakers, and its clock gets its own check at the
    // end. One speaker is enough here, as the sensor does the listening.
    const std::optional<DeviceID> sensor = readyRoomMeasurementSensorID();
    if (!sensor) return false;
    const std::vector<DeviceID> speakers = audioReadySpeakerReceiverIDs();
    if (!inRange(speakers.size(), 1, 4)) return false;
    const std::uint64_t at = now();
    return std::all_of(speakers.begin(), speakers.end(),
                       [&](const DeviceID& id) { return hasUsableDeviceClock(id, at); }) &&
           hasUsableDeviceClock(*sensor, at);
}

}  // namespace quorvel
