// The speakers' skins kept in step over the group: each member learns its
// group, a receiver's pick goes to every member or to none, and the
// computer's own sound is analysed for a skin the user may apply to all.

#include "app/model/program_audio/program_audio_skins.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/model/program_audio/program_audio_context.hpp"
#include "core/audio/program_audio_skin_group_policy.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/skin/auto_material_skin_policy.hpp"

namespace quorvel {
namespace {

// Keeps one skin across the speaker group, whose members are worked out afresh from the receiver
// records at each use instead of being stored. A receiver's request is decided on arrival, spaced
// out by the coalescer, decided again when its turn comes and then sent to the members.
// Separately, analyzer levels hop to the main actor, gather in an accumulator and become a
// published recommendation, which applyRecommendedSpeakerSkin reads back from the state. Both
// roads end in applySpeakerSkinToGroup.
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

ProgramAudioSkins::ProgramAudioSkins(ProgramAudioContext& context)
    : context_(context), speakerSkinRequests_(context.services.mainActor) {}

// Keeps the seam's order and drops receivers without a session token. Of three audio receivers
// with one lacking a token, two remain, still enough for a recommendation; of two, one remains and
// there is none.
std::vector<DeviceID> ProgramAudioSkins::speakerSkinGroupReceiverIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    std::vector<DeviceID> members;
    for (const DeviceID& receiver : context_.seam.orderedAudioRoleReceiverIDs()) {
        const PendingReceiver* pending = context_.record(receiver);
        if (pending && pending->audioSessionToken) members.push_back(receiver);
    }
    return members;
}

void ProgramAudioSkins::sendSpeakerSkinGroupContext() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto members =
        skinGroupMembers(speakerSkinGroupReceiverIDs(), context_.delegate.pending());
    for (auto& context : ProgramAudioSkinGroupPolicy::contexts(members)) {
        // Copied out before the context is moved into the message; read in the same call, the ID
        // could already be moved from.
        const DeviceID receiver = context.receiverID;
        if (!context_.record(receiver)) continue;
        context_.delegate.send(receiver,
                               ControlMessage::make<ControlMessage::Kind::speakerSkinGroupContext>(
                                   std::move(context)));
    }
}

// The accumulator, both timestamps and the published recommendation go together, so a new session
// neither measures an interval from the old one nor offers a skin picked from its sound.
void ProgramAudioSkins::resetProgramAudioSkinAnalysis() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    skinAnalysis_.reset();
    lastSkinAnalysisUptime_.reset();
    lastSkinEvaluationUptime_.reset();
    context_.publisher.publish([](HostPublishedState& s) {
        s.programAudioMaterialSkinRecommendation.reset();
        s.programAudioAutoSkinStatus = ProgramAudioSkinGroupPolicy::resetStatus;
    });
}

void ProgramAudioSkins::endSpeakerSkinSession() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // This part runs at each sound stop. While the host keeps running, the last request IDs stay,
    // and later requests are still decided against them.
    resetProgramAudioSkinAnalysis();
    // A stopping host forgets every request; receivers that come back start
    // their numbering afresh.
    if (!context_.state().isRunning) {
        mostRecentSpeakerSkinRequestIDByReceiver_.clear();
        speakerSkinRequests_.reset();
    }
}

void ProgramAudioSkins::speakerSkinReceiverEnded(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    mostRecentSpeakerSkinRequestIDByReceiver_.erase(receiver);
    speakerSkinRequests_.forget(receiver);
    // The context is built from the records as they stand now, so the leaver drops out of the
    // count if its record or token is already gone.
    sendSpeakerSkinGroupContext();
}

void ProgramAudioSkins::installSpeakerSkinLevelHandler() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (!context_.services.platform.analyzer) return;
    // Bound to a local so the handler, which may run off the main actor, can post without reading
    // through this.
    MainActor& actor = context_.services.mainActor;
    context_.services.platform.analyzer->setLevelHandler(
        [&actor, alive = context_.alive, this](const Uuid& sessionID,
                                               const ProgramAudioVisualLevel& level) {
            actor.post([alive, this, sessionID, level] {
                // The alive flag is tested first because this may be gone by the time the task
                // runs; context_ may be touched only after that. Levels of a session that is no
                // longer current are dropped.
                if (!*alive || !context_.isCurrent(sessionID)) return;
                analyzeProgramAudioLevel(level);
            });
        });
}

void ProgramAudioSkins::analyzeProgramAudioLevel(const ProgramAudioVisualLevel& level) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    namespace policy = ProgramAudioSkinGroupPolicy;
    // Below two members no level is accumulated. The status is compared before publishing, so a
    // stream of levels does not publish the same text over and over.
    if (speakerSkinGroupReceiverIDs().size() < 2) {
        if (context_.state().programAudioAutoSkinStatus != policy::needsTwoSpeakersStatus) {
            context_.publisher.publish([](HostPublishedState& s) {
                s.programAudioAutoSkinStatus = policy::needsTwoSpeakersStatus;
            });
        }
        return;
    }
    // Nanoseconds to seconds: 2,500,000,000 becomes 2.5.
    const double now = static_cast<double>(context_.services.clock.uptimeNanoseconds()) / 1e9;
    // The interval needs the previous level's time, so it is taken before that time is
    // overwritten. The first level after a reset has no previous time.
    const double interval = policy::analysisInterval(lastSkinAnalysisUptime_, now);
    lastSkinAnalysisUptime_ = now;
    const auto features = skinAnalysis_.add(level, interval);
    if (!features) return;
    // Levels were already added above, so sound between two evaluations still counts towards the
    // next one.
    if (!policy::shouldEvaluate(lastSkinEvaluationUptime_, now)) return;
    // Noted before the ranking is known: an empty ranking also waits for the next evaluation, and
    // the earlier recommendation stays published.
    lastSkinEvaluationUptime_ = now;
    const auto ranking = MaterialSkinRecommendationEngine::recommend(
        *features, policy::candidates, skinAnalysis_.analyzedDurationSeconds);
    if (ranking.empty()) return;
    const MaterialSkinRecommendation best = ranking.front();
    context_.publisher.publish([&](HostPublishedState& s) {
        s.programAudioMaterialSkinRecommendation = best;
        s.programAudioAutoSkinStatus = policy::recommendationStatus(best);
    });
}

std::optional<std::string> ProgramAudioSkins::recommendedSpeakerSkinTitle() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto& recommendation = context_.state().programAudioMaterialSkinRecommendation;
    if (!recommendation) return std::nullopt;
    return std::string(materialSkinTitle(recommendation->skinID));
}

void ProgramAudioSkins::applyRecommendedSpeakerSkin() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    namespace policy = ProgramAudioSkinGroupPolicy;
    const auto recommendation = context_.state().programAudioMaterialSkinRecommendation;
    const std::size_t members = speakerSkinGroupReceiverIDs().size();
    std::string status;
    if (!recommendation || members < 2) {
        status = policy::notReadyToApplyStatus;
    } else {
        // The command carries 16 bits, so the policy's milliseconds must not exceed 65535 or the
        // cast would wrap.
        const auto transition = static_cast<std::uint16_t>(
            AutoMaterialSkinPolicy::standard().audioTransitionMilliseconds);
        const std::size_t sent = applySpeakerSkinToGroup(speakerSkinStyle(recommendation->skinID),
                                                         Uuid::random(), transition);
        // The group is worked out again inside the call, so its count is compared with the one
        // taken above. With three members, 3 sent reports success and 0 reports a changed group.
        status = sent == members ? policy::appliedRecommendationStatus(members)
                                 : std::string(policy::groupChangedStatus);
    }
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioAutoSkinStatus = status; });
}

std::size_t ProgramAudioSkins::applySpeakerSkinToGroup(
    SpeakerSkinStyle skin, const Uuid& requestID,
    std::optional<std::uint16_t> transitionMilliseconds) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto members =
        skinGroupMembers(speakerSkinGroupReceiverIDs(), context_.delegate.pending());
    auto commands =
        ProgramAudioSkinGroupPolicy::commands(members, skin, requestID, transitionMilliseconds);
    // The commands are all built before the first is sent, which is what makes it all or none: two
    // commands for three members return 0 with nothing sent. An empty group also returns 0. The
    // result counts messages handed over, not skins confirmed by receivers.
    if (commands.size() != members.size()) return 0;
    for (auto& command : commands) {
        const DeviceID receiver = command.receiverID;
        context_.delegate.send(
            receiver, ControlMessage::make<ControlMessage::Kind::speakerSkinGroupSelection>(
                          std::move(command)));
    }
    return members.size();
}

// Changes nothing, so it can serve both the arrival and the delayed run. The caller passes the
// last request ID because the two need different values for it.
ProgramAudioSkinGroupPolicy::SelectionRequestDecision ProgramAudioSkins::decideSpeakerSkinRequest(
    const SpeakerSkinGroupSelectionRequest& request, const DeviceID& sender,
    std::optional<Uuid> mostRecentRequestID) const {
    const PendingReceiver* pending = context_.record(sender);
    const std::vector<DeviceID> members = speakerSkinGroupReceiverIDs();
    const bool isMember = std::find(members.begin(), members.end(), sender) != members.end();
    return ProgramAudioSkinGroupPolicy::decide(request, sender,
                                               pending ? pending->audioSessionToken : std::nullopt,
                                               isMember, mostRecentRequestID);
}

void ProgramAudioSkins::handleSpeakerSkinGroupSelectionRequest(
    const SpeakerSkinGroupSelectionRequest& request, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    using Kind = ProgramAudioSkinGroupPolicy::SelectionRequestDecision::Kind;
    std::optional<Uuid> mostRecent;
    if (auto found = mostRecentSpeakerSkinRequestIDByReceiver_.find(sender);
        found != mostRecentSpeakerSkinRequestIDByReceiver_.end()) {
        mostRecent = found->second;
    }
    const auto decision = decideSpeakerSkinRequest(request, sender, mostRecent);
    switch (decision.kind) {
        case Kind::cleanUpSender:
            return context_.delegate.cleanupReceiver(sender, std::string(decision.cleanupReason));
        case Kind::resendContext:
            // The context goes to the whole group, not just to the sender.
            return sendSpeakerSkinGroupContext();
        case Kind::ignore:
            return;
        case Kind::apply:
            break;
    }
    // Noted on acceptance, not when applied, so a request arriving while this one waits is already
    // decided against its ID.
    mostRecentSpeakerSkinRequestIDByReceiver_[sender] = request.requestID;
    // The request and sender are captured by value, since the references may end before a
    // spaced-out task runs.
    speakerSkinRequests_.submit(
        sender, [this, request, sender] { applySpeakerSkinRequest(request, sender); });
}

void ProgramAudioSkins::applySpeakerSkinRequest(const SpeakerSkinGroupSelectionRequest& request,
                                                const DeviceID& sender) {
    // Applied now or up to an interval later: a sender that left the group
    // or changed its binding meanwhile has its request dropped quietly.
    using Kind = ProgramAudioSkinGroupPolicy::SelectionRequestDecision::Kind;
    // Passes no last ID: this request's own ID was stored on acceptance, and comparing against it
    // would set the request against itself.
    if (decideSpeakerSkinRequest(request, sender, std::nullopt).kind != Kind::apply) return;
    const std::size_t sent = applySpeakerSkinToGroup(request.skin, request.requestID, std::nullopt);
    // Nothing was sent, so the status message is left alone.
    if (sent == 0) return;
    std::string status = ProgramAudioSkinGroupPolicy::forwardedRequestStatus(sent);
    context_.publisher.publish([&](HostPublishedState& s) { s.statusMessage = std::move(status); });
}

}  // namespace quorvel
