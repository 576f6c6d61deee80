// The speakers' skins kept in step over the group: each member learns its
// group, a receiver's pick goes to every member or to none, and the
// computer's own sound is analysed for a skin the user may apply to all.

#include <algorithm>
#include <string>
#include <vector>

#include "app/model/program_audio/program_audio_controller.hpp"
#include "core/audio/program_audio_skin_group_policy.hpp"
#include "core/protocol/control_message.hpp"
#include "core/skin/auto_material_skin_policy.hpp"

namespace quorvel {
namespace {

std::vector<ProgramAudioSkinGroupMember> skinGroupMembers(
    const std::vector<DeviceID>& receivers, const std::map<DeviceID, PendingReceiver>& pending) {
    std::vector<ProgramAudioSkinGroupMember> members;
    for (const DeviceID& receiver : receivers) {
        auto found = pending.find(receiver);
        members.push_back(
            {receiver, found == pending.end() ? std::nullopt : found->second.audioSessionToken});
    }
    return members;
}

}  // namespace

// The computer's own speaker never wears a skin.
std::vector<DeviceID> ProgramAudioController::speakerSkinGroupReceiverIDs() const {
    std::vector<DeviceID> members;
    for (const DeviceID& receiver : orderedAudioRoleReceiverIDs()) {
        const PendingReceiver* pending = record(receiver);
        if (pending && pending->audioSessionToken) members.push_back(receiver);
    }
    return members;
}

void ProgramAudioController::sendSpeakerSkinGroupContext() {
    const auto members = skinGroupMembers(speakerSkinGroupReceiverIDs(), delegate_.pending());
    for (auto& context : ProgramAudioSkinGroupPolicy::contexts(members)) {
        const DeviceID receiver = context.receiverID;
        if (!record(receiver)) continue;
        delegate_.send(receiver,
                       ControlMessage::make<ControlMessage::Kind::speakerSkinGroupContext>(
                           std::move(context)));
    }
}

void ProgramAudioController::resetProgramAudioSkinAnalysis() {
    skinAnalysis_.reset();
    lastSkinAnalysisUptime_.reset();
    lastSkinEvaluationUptime_.reset();
    publisher_.publish([](HostPublishedState& s) {
        s.programAudioMaterialSkinRecommendation.reset();
        s.programAudioAutoSkinStatus = ProgramAudioSkinGroupPolicy::resetStatus;
    });
}

void ProgramAudioController::endSpeakerSkinSession() {
    localChannelIsolation_.reset();
    resetProgramAudioSkinAnalysis();
    // A stopping host forgets every request; receivers that come back start
    // their numbering afresh.
    if (!state().isRunning) {
        mostRecentSpeakerSkinRequestIDByReceiver_.clear();
        speakerSkinRequests_.reset();
    }
}

void ProgramAudioController::speakerSkinReceiverEnded(const DeviceID& receiver) {
    mostRecentSpeakerSkinRequestIDByReceiver_.erase(receiver);
    speakerSkinRequests_.forget(receiver);
    sendSpeakerSkinGroupContext();
}

void ProgramAudioController::installSpeakerSkinLevelHandler() {
    if (!services_.platform.analyzer) return;
    MainActor& actor = services_.mainActor;
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    services_.platform.analyzer->setLevelHandler(
        [&actor, weak](const Uuid& sessionID, const ProgramAudioVisualLevel& level) {
            actor.post([weak, sessionID, level] {
                auto self = weak.lock();
                if (!self || !self->isCurrent(sessionID)) return;
                self->analyzeProgramAudioLevel(level);
            });
        });
}

void ProgramAudioController::analyzeProgramAudioLevel(const ProgramAudioVisualLevel& level) {
    namespace policy = ProgramAudioSkinGroupPolicy;
    if (speakerSkinGroupReceiverIDs().size() < 2) {
        if (state().programAudioAutoSkinStatus != policy::needsTwoSpeakersStatus) {
            publisher_.publish([](HostPublishedState& s) {
                s.programAudioAutoSkinStatus = policy::needsTwoSpeakersStatus;
            });
        }
        return;
    }
    const double now = static_cast<double>(services_.clock.uptimeNanoseconds()) / 1e9;
    const double interval = policy::analysisInterval(lastSkinAnalysisUptime_, now);
    lastSkinAnalysisUptime_ = now;
    const auto features = skinAnalysis_.add(level, interval);
    if (!features) return;
    if (!policy::shouldEvaluate(lastSkinEvaluationUptime_, now)) return;
    lastSkinEvaluationUptime_ = now;
    const auto ranking = MaterialSkinRecommendationEngine::recommend(
        *features, policy::candidates, skinAnalysis_.analyzedDurationSeconds);
    if (ranking.empty()) return;
    const MaterialSkinRecommendation best = ranking.front();
    publisher_.publish([&](HostPublishedState& s) {
        s.programAudioMaterialSkinRecommendation = best;
        s.programAudioAutoSkinStatus = policy::recommendationStatus(best);
    });
}

std::optional<std::string> ProgramAudioController::recommendedSpeakerSkinTitle() const {
    const auto& recommendation = state().programAudioMaterialSkinRecommendation;
    if (!recommendation) return std::nullopt;
    return std::string(materialSkinTitle(recommendation->skinID));
}

void ProgramAudioController::applyRecommendedSpeakerSkin() {
    namespace policy = ProgramAudioSkinGroupPolicy;
    const auto recommendation = state().programAudioMaterialSkinRecommendation;
    const std::size_t members = speakerSkinGroupReceiverIDs().size();
    std::string status;
    if (!recommendation || members < 2) {
        status = policy::notReadyToApplyStatus;
    } else {
        const auto transition = static_cast<std::uint16_t>(
            AutoMaterialSkinPolicy::standard().audioTransitionMilliseconds);
        const std::size_t sent = applySpeakerSkinToGroup(speakerSkinStyle(recommendation->skinID),
                                                         Uuid::random(), transition);
        status = sent == members ? policy::appliedRecommendationStatus(members)
                                 : std::string(policy::groupChangedStatus);
    }
    publisher_.publish([&](HostPublishedState& s) { s.programAudioAutoSkinStatus = status; });
}

std::size_t ProgramAudioController::applySpeakerSkinToGroup(
    SpeakerSkinStyle skin, const Uuid& requestID,
    std::optional<std::uint16_t> transitionMilliseconds) {
    const auto members = skinGroupMembers(speakerSkinGroupReceiverIDs(), delegate_.pending());
    auto commands =
        ProgramAudioSkinGroupPolicy::commands(members, skin, requestID, transitionMilliseconds);
    if (commands.size() != members.size()) return 0;
    for (auto& command : commands) {
        const DeviceID receiver = command.receiverID;
        delegate_.send(receiver,
                       ControlMessage::make<ControlMessage::Kind::speakerSkinGroupSelection>(
                           std::move(command)));
    }
    return members.size();
}

ProgramAudioSkinGroupPolicy::SelectionRequestDecision
ProgramAudioController::decideSpeakerSkinRequest(const SpeakerSkinGroupSelectionRequest& request,
                                                 const DeviceID& sender,
                                                 std::optional<Uuid> mostRecentRequestID) const {
    const PendingReceiver* pending = record(sender);
    const std::vector<DeviceID> members = speakerSkinGroupReceiverIDs();
    const bool isMember = std::find(members.begin(), members.end(), sender) != members.end();
    return ProgramAudioSkinGroupPolicy::decide(request, sender,
                                               pending ? pending->audioSessionToken : std::nullopt,
                                               isMember, mostRecentRequestID);
}

void ProgramAudioController::handleSpeakerSkinGroupSelectionRequest(
    const SpeakerSkinGroupSelectionRequest& request, const DeviceID& sender) {
    using Kind = ProgramAudioSkinGroupPolicy::SelectionRequestDecision::Kind;
    std::optional<Uuid> mostRecent;
    if (auto found = mostRecentSpeakerSkinRequestIDByReceiver_.find(sender);
        found != mostRecentSpeakerSkinRequestIDByReceiver_.end()) {
        mostRecent = found->second;
    }
    const auto decision = decideSpeakerSkinRequest(request, sender, mostRecent);
    switch (decision.kind) {
        case Kind::cleanUpSender:
            return delegate_.cleanupReceiver(sender, std::string(decision.cleanupReason));
        case Kind::resendContext:
            return sendSpeakerSkinGroupContext();
        case Kind::ignore:
            return;
        case Kind::apply:
            break;
    }
    mostRecentSpeakerSkinRequestIDByReceiver_[sender] = request.requestID;
    speakerSkinRequests_.submit(
        sender, [this, request, sender] { applySpeakerSkinRequest(request, sender); });
}

void ProgramAudioController::applySpeakerSkinRequest(
    const SpeakerSkinGroupSelectionRequest& request, const DeviceID& sender) {
    // Applied now or up to an interval later: a sender that left the group
    // or changed its binding meanwhile has its request dropped quietly.
    using Kind = ProgramAudioSkinGroupPolicy::SelectionRequestDecision::Kind;
    if (decideSpeakerSkinRequest(request, sender, std::nullopt).kind != Kind::apply) return;
    const std::size_t sent = applySpeakerSkinToGroup(request.skin, request.requestID, std::nullopt);
    if (sent == 0) return;
    std::string status = ProgramAudioSkinGroupPolicy::forwardedRequestStatus(sent);
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(status); });
}

}  // namespace quorvel
