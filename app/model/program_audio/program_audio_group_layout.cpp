// Whether computer sound may start, which outputs play which role, what each
// receiver is told to play and the group's timing plan.

#include "app/model/program_audio/program_audio_group_layout.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_mixer.hpp"
#include "app/model/program_audio/program_audio_speaker_channels.hpp"
#include "core/audio/program_audio_mixer_policy.hpp"
#include "core/audio/program_audio_remote_rendering.hpp"
#include "core/audio/program_audio_role_override_policy.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/surround/surround_layout_kind.hpp"
#include "core/surround/surround_layout_recommendations.hpp"
#include "core/surround/surround_stereo_upmix_matrix.hpp"
#include "core/video/stream_identifier.hpp"

namespace quorvel {
namespace {

// setIncludesMacLocalSpeaker stores the user's choice under this key. Changing the string would
// leave choices that are already stored unread.
constexpr std::string_view kIncludesMacLocalSpeakerKey = "Quorvel.Host.IncludesMacLocalSpeaker.v1";

// Needs at least two channels and a rate less than 1 Hz away from 48,000, so small rounding in the
// reported rate is tolerated. 44,100 fails, and so does exactly 48,001.
bool isUsableRoute(const MacLocalOutputRouteSnapshot& route) {
    return route.outputChannelCount >= 2 && std::abs(route.sampleRate - 48'000) < 1;
}

}  // namespace

// Keeps references only, so the context, the road and the mixer must all outlive this object.
ProgramAudioGroupLayout::ProgramAudioGroupLayout(ProgramAudioContext& context,
                                                 ProgramAudioMediaRoad& road,
                                                 const ProgramAudioMixer& mixer)
    : context_(context), road_(road), mixer_(mixer) {}

// The order given by the seam carries through to the output list and to the receivers handed to
// the role recommendation. Code that needs another order sorts its own copy, as
// computeProgramAudioTimingPlan does.
std::vector<DeviceID> ProgramAudioGroupLayout::orderedAudioRoleReceiverIDs() const {
    return context_.seam.orderedAudioRoleReceiverIDs();
}

// --- availability --------------------------------------------------------------------------

std::optional<std::string> ProgramAudioGroupLayout::programAudioUnavailableReason() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The checks run from the most basic obstacle to the most specific, and the first that fails
    // supplies the text. An empty result means sound may start.
    if (!context_.state().isRunning) return "먼저 컴퓨터 호스트를 시작하세요.";
    // The speakers and their microphones belong to a running calibration.
    if (auto blocker = context_.delegate.calibrationFlowBlocker()) return blocker;
    const std::vector<DeviceID> receivers = orderedAudioRoleReceiverIDs();
    if (receivers.empty()) return "오디오 역할로 준비된 iPhone/iPad가 있어야 합니다.";
    if (context_.state().includesMacLocalSpeaker) {
        bool usable = false;
        // A platform without a route query, or one whose query throws, counts as an unusable
        // output. The caller then gets a sentence for the user instead of an exception.
        if (context_.services.platform.currentRoute) {
            try {
                usable = isUsableRoute(context_.services.platform.currentRoute(context_.now()));
            } catch (const std::exception&) {
                usable = false;
            }
        }
        if (!usable) {
            return "컴퓨터 기본 오디오 출력을 48 kHz 스테레오로 사용할 수 있어야 본체 채널을 "
                   "포함할 수 있습니다.";
        }
        // Only groups with two or more receivers need this. With the computer and one receiver
        // there is no left and right among the receivers to confirm.
        if (receivers.size() >= 2 && !isSpeakerLeftRightConfirmed()) {
            return "컴퓨터 포함 서라운드는 먼저 연결된 기기의 좌·우 위치를 확인해야 합니다.";
        }
    }
    // Each receiver needs a record, a ready audio transport and an endpoint in the road's
    // channels. One receiver that lacks any of these holds back the whole group, and only the
    // wording depends on the group's size.
    for (const DeviceID& receiver : receivers) {
        const PendingReceiver* pending = context_.record(receiver);
        if (pending && pending->audioTransportReady && road_.channels().hasEndpoint(receiver)) {
            continue;
        }
        return receivers.size() == 1
                   ? "이 기기의 컴퓨터 소리 수신 통로를 준비하는 중입니다."
                   : "모든 서라운드 채널의 컴퓨터 소리 수신 통로를 준비하는 중입니다.";
    }
    return std::nullopt;
}

// The views word the same line with the presenters' programAudioToggleHelpText
// from the published state; the model cannot reach that layer.
std::string ProgramAudioGroupLayout::programAudioToggleHelpText() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // An obstacle takes precedence over both normal texts, even while sound is enabled.
    if (auto reason = programAudioUnavailableReason()) return *reason;
    return context_.state().programAudioEnabled
               ? "암호화된 별도 통로로 컴퓨터 음악·영상 소리를 전송합니다."
               : "사용자가 켰 때만 컴퓨터 시스템 소리를 전송합니다.";
}

void ProgramAudioGroupLayout::setIncludesMacLocalSpeaker(bool included) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The running group's configurations and timing plan were built for a fixed set of outputs, so
    // the host can't join or leave until the group stops.
    if (context_.state().programAudioEnabled) {
        return context_.setStatusText(
            "재생 중에는 컴퓨터 본체 스피커 참여를 바꿀 수 없습니다. 먼저 그룹을 정지하세요.");
    }
    // Leaving early on an unchanged value matters: going on would clear the user's role overrides
    // for nothing.
    if (included == context_.state().includesMacLocalSpeaker) return;
    context_.services.defaults.set(kIncludesMacLocalSpeakerKey, included);
    context_.publisher.publish([&](HostPublishedState& s) {
        s.includesMacLocalSpeaker = included;
        // The overrides were chosen for the outputs with or without the host, so they are dropped
        // in the same publication that changes that set. Observers never see the new choice paired
        // with the old roles.
        s.programAudioRoleOverrides.clear();
        s.programAudioStatus = included ? "컴퓨터 본체를 독립 채널로 포함합니다. 원본 소리 중복 "
                                          "방지 검증 후에만 재생됩니다."
                                        : "iPad·iPhone 스피커만 서라운드 그룹에 사용합니다.";
    });
}

// --- outputs and roles ---------------------------------------------------------------------

std::vector<DeviceID> ProgramAudioGroupLayout::programAudioOutputDeviceIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    std::vector<DeviceID> outputs;
    // The host comes first when it takes part, followed by the receivers in the seam's order.
    // programAudioChannelAssignments builds its list the same way.
    if (context_.state().includesMacLocalSpeaker) outputs.push_back(context_.delegate.hostID());
    for (const DeviceID& receiver : orderedAudioRoleReceiverIDs()) outputs.push_back(receiver);
    return outputs;
}

SurroundOutputDeviceKind ProgramAudioGroupLayout::surroundOutputDeviceKind(
    const DeviceID& device) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The host is matched by ID before any record is looked up. A receiver counts as an iPhone
    // only when its descriptor says iOS; an unknown device, or one without a descriptor yet, is
    // reported as an iPad.
    if (device == context_.delegate.hostID()) return SurroundOutputDeviceKind::macLocal;
    const PendingReceiver* pending = context_.record(device);
    if (pending && pending->descriptor &&
        pending->descriptor->capabilities.platform == DevicePlatform::iOS) {
        return SurroundOutputDeviceKind::iPhoneRemote;
    }
    return SurroundOutputDeviceKind::iPadRemote;
}

bool ProgramAudioGroupLayout::isSpeakerLeftRightConfirmed() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const std::vector<DeviceID> receivers = orderedAudioRoleReceiverIDs();
    // With fewer than two receivers there is nothing to tell apart, so the answer is yes even
    // without a plan.
    if (receivers.size() < 2) return true;
    const auto& plan = context_.state().confirmedSpeakerIdentificationPlan;
    if (!plan || plan->basis != SpeakerIdentificationBasis::userSelection) return false;
    std::set<DeviceID> planned;
    for (const auto& assignment : plan->assignments) planned.insert(assignment.deviceID);
    // Both sides are compared as sets, so order doesn't matter but membership must be exact. A
    // plan confirmed for A and B no longer counts once C joins, nor when B leaves.
    return planned == std::set<DeviceID>(receivers.begin(), receivers.end());
}

int ProgramAudioGroupLayout::programAudioChannelCount() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // While a group plays, the count comes from what it was built with, not from the receivers
    // present now: three configurations plus the host's own give 4. Otherwise it is the number of
    // outputs a start would use.
    if (context_.state().programAudioEnabled && !context_.group.configurationsByReceiver.empty()) {
        return static_cast<int>(context_.group.configurationsByReceiver.size()) +
               (context_.group.macLocalConfiguration ? 1 : 0);
    }
    return static_cast<int>(programAudioOutputDeviceIDs().size());
}

std::optional<SurroundDeviceRoles> ProgramAudioGroupLayout::programAudioChannelAssignments(
    std::span<const DeviceID> receivers) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Roles are sought in a fixed order: the user's overrides, then the recommendation, which is
    // steered by a confirmed left and right where one applies. An empty result means that no roles
    // could be given.
    const bool withMac = context_.state().includesMacLocalSpeaker;
    const DeviceID host = context_.delegate.hostID();
    std::vector<DeviceID> outputs;
    if (withMac) outputs.push_back(host);
    outputs.insert(outputs.end(), receivers.begin(), receivers.end());
    // The host counts towards the limit. The host and one receiver make 2 and are accepted; the
    // host and five receivers make 6 and are refused.
    if (outputs.size() < 2 || outputs.size() > 5) return std::nullopt;

    const auto& overrides = context_.state().programAudioRoleOverrides;
    // Overrides are used whole or not at all. If they don't match the present outputs they are
    // passed over here but not erased.
    if (ProgramAudioRoleOverridePolicy::matchesOutputs(overrides, outputs)) return overrides;

    // This has to run before the plan is read below, so that a plan the delegate brings back into
    // the published state is seen in the same call.
    context_.delegate.restoreConfirmedSpeakerIdentificationPlan(receivers);
    std::optional<DeviceID> left;
    std::optional<DeviceID> right;
    const auto& plan = context_.state().confirmedSpeakerIdentificationPlan;
    if (plan && plan->basis == SpeakerIdentificationBasis::userSelection) {
        std::set<DeviceID> planned;
        for (const auto& assignment : plan->assignments) planned.insert(assignment.deviceID);
        // A left or right from a plan for other receivers could name a device that is not in this
        // group. Unless the sets are equal both stay empty and the recommendation chooses freely.
        // The host is left out of the comparison because the plan is held against the receivers
        // alone.
        if (planned == std::set<DeviceID>(receivers.begin(), receivers.end())) {
            if (auto l = plan->assignment(SpeakerIdentificationRole::left)) left = l->deviceID;
            if (auto r = plan->assignment(SpeakerIdentificationRole::right)) right = r->deviceID;
        }
    }
    try {
        return MixedSurroundDeviceRoleRecommendations::assignments(
            receivers, withMac ? std::optional<DeviceID>(host) : std::nullopt, left, right);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// --- configurations ------------------------------------------------------------------------

std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
ProgramAudioGroupLayout::buildProgramAudioConfigurations(const Uuid& sessionID) const {
    // The result is all or nothing: one receiver that can't be configured makes the whole result
    // empty, so a group never starts with a channel missing. The mixes are chosen first, then each
    // configuration is filled in, then the timing plan is computed from all of them, and last the
    // video delays are derived from that plan.
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const std::vector<DeviceID> receivers = orderedAudioRoleReceiverIDs();
    const bool withMac = context_.state().includesMacLocalSpeaker;
    std::vector<ProgramAudioRemoteRenderingAssignment> plan;
    // The rendering policy is asked first. Roles are worked out only if it has no answer, and the
    // plain mix in the last branch is used only if there are no roles either.
    if (auto single = ProgramAudioRemoteRenderingPolicy::assignments(receivers, withMac)) {
        plan = std::move(*single);
    } else if (auto roles = programAudioChannelAssignments(receivers)) {
        // The host's role is collected too, although the host gets no entry in this plan. The
        // layout, and so the matrix, must describe the complete group or the receivers'
        // coefficients would belong to a smaller one.
        std::vector<SurroundChannelRole> assigned;
        for (const auto& [device, role] : *roles) assigned.push_back(role);
        SurroundStereoUpmixMatrix matrix;
        try {
            matrix = SurroundStereoUpmixMatrix::defaultMatrix(surroundLayoutKind(assigned));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // A receiver without a role, or whose role has no coefficients in the matrix, is skipped
        // here and caught by the size check after the loop. Three receivers with two entries give
        // an empty result.
        for (const DeviceID& receiver : receivers) {
            auto role = roles->find(receiver);
            if (role == roles->end()) continue;
            try {
                const auto [left, right] = matrix.coefficients(role->second);
                plan.push_back({receiver, DistributedSpeakerChannelMix{left, right}, role->second});
            } catch (const std::exception&) {
            }
        }
        if (plan.size() < receivers.size()) return std::nullopt;
    } else {
        // Without roles each receiver gets both source channels at full weight, 1.0 and 1.0, and
        // no channel role.
        for (const DeviceID& receiver : receivers) {
            plan.push_back({receiver, DistributedSpeakerChannelMix{1.0, 1.0}, std::nullopt});
        }
    }

    // The outputs include the host when it takes part, so the mixer works out each volume against
    // the whole group and not just the receivers.
    const std::vector<DeviceID> outputList = programAudioOutputDeviceIDs();
    const std::set<DeviceID> outputs(outputList.begin(), outputList.end());
    std::map<DeviceID, ProgramAudioConfiguration> configurations;
    for (const auto& entry : plan) {
        const PendingReceiver* pending = context_.record(entry.receiverID);
        // The token is needed as well as the ready transport, because the stream identifier is
        // derived from it.
        if (!pending || !pending->audioTransportReady || !pending->audioSessionToken) {
            return std::nullopt;
        }
        ProgramAudioConfiguration configuration;
        configuration.sessionID = sessionID;
        configuration.receiverID = entry.receiverID;
        configuration.audioSessionToken = *pending->audioSessionToken;
        try {
            configuration.streamID = StreamIdentifier::make(configuration.audioSessionToken);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        configuration.channelMix = entry.channelMix;
        configuration.volume = mixer_.effectiveProgramAudioChannelVolume(entry.receiverID, outputs);
        const bool showsDisplay =
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display);
        // The link is tested before the display role, so a wired receiver gets 35 ms even when it
        // shows a display. The choice reaches beyond this receiver: the group's base lead follows
        // the largest buffer, so one wireless speaker without a display, at 430 ms, raises the
        // lead for all to 450 ms.
        configuration.jitterBufferMilliseconds =
            isWired(pending->linkKind) ? 35 : (showsDisplay ? 270 : 430);
        configuration.channelRole = entry.channelRole;
        // Upmixing is set only along with a role. Without one the source mode and the strategy
        // keep their defaults.
        if (entry.channelRole) {
            configuration.sourceMode = SurroundSourceMode::stereoUpmix;
            configuration.upmixStrategy = SurroundUpmixStrategy::conservative;
        }
        // Only a correction the user approved for this very session.
        configuration.roomCorrection = context_.delegate.roomCorrection(entry.receiverID);
        // The real delay depends on the timing plan, which needs every receiver's buffer first.
        // Zero stands until the second loop, and remains for receivers that show no display.
        configuration.videoPresentationDelayMilliseconds = 0;
        try {
            configuration.validate();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        configurations[entry.receiverID] = std::move(configuration);
    }

    SurroundPlaybackTimingPlan timing;
    try {
        timing = computeProgramAudioTimingPlan(configurations);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Only a receiver that shows a display has a picture to hold back until its sound is heard.
    for (auto& [receiver, configuration] : configurations) {
        const PendingReceiver* pending = context_.record(receiver);
        if (!pending ||
            !pending->connectionState.activeRoles().contains(DeviceSessionRoles::display)) {
            continue;
        }
        const auto adjustment = timing.adjustment(receiver);
        // Rounded up to whole milliseconds: a lead of 290 with 12.4 added gives 302.4 and becomes
        // 303.
        const double delay =
            std::ceil(timing.basePresentationLeadMilliseconds +
                      (adjustment ? adjustment->additionalPresentationDelayMilliseconds : 0.0));
        // Above 500 ms the start is refused: 450 with 60 added is 510. The negated comparison also
        // turns away a value that is not a number, before the cast to an integer.
        if (!(delay <= 500)) return std::nullopt;
        configuration.videoPresentationDelayMilliseconds = static_cast<std::uint16_t>(delay);
    }
    // The delays were written after the first validation, so each configuration is checked once
    // more in its final form.
    for (const auto& [receiver, configuration] : configurations) {
        try {
            configuration.validate();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return configurations;
}

std::optional<MacLocalSurroundPlaybackConfiguration>
ProgramAudioGroupLayout::makeMacLocalProgramAudioConfiguration(const Uuid& sessionID) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Empty means that the host takes no part. A host that should take part but can't is reported
    // by an exception, so the caller can tell the two apart.
    if (!context_.state().includesMacLocalSpeaker) return std::nullopt;
    const DeviceID host = context_.delegate.hostID();
    const auto roles = programAudioChannelAssignments(orderedAudioRoleReceiverIDs());
    // Without roles the iterator is only a placeholder. The next test looks at roles first and so
    // never compares it.
    const auto role = roles ? roles->find(host) : SurroundDeviceRoles::const_iterator{};
    if (!roles || role == roles->end())
        throw MacLocalSurroundPlaybackError(
            MacLocalSurroundPlaybackErrorCase::invalidConfiguration);
    // Without an engine the host's role would stay silent in the mix.
    if (!context_.services.platform.localChannel) {
        throw MacLocalSurroundPlaybackError(
            MacLocalSurroundPlaybackErrorCase::audioEngineUnavailable);
    }
    if (!context_.services.platform.currentRoute) {
        throw MacLocalSurroundFeasibilityError(
            MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
    }
    const MacLocalOutputRouteSnapshot route =
        context_.services.platform.currentRoute(context_.now());
    const std::vector<DeviceID> outputList = programAudioOutputDeviceIDs();
    MacLocalSurroundPlaybackConfiguration configuration;
    configuration.sessionID = sessionID;
    configuration.channelRole = role->second;
    const auto [left, right] = stereoCoefficients(role->second);
    configuration.channelMix = DistributedSpeakerChannelMix{left, right};
    configuration.volume = mixer_.effectiveProgramAudioChannelVolume(
        host, std::set<DeviceID>(outputList.begin(), outputList.end()));
    configuration.expectedOutputDeviceID = route.deviceID;
    configuration.sampleRate = 48'000;
    // A failure here is not caught but passed to the caller, unlike in
    // buildProgramAudioConfigurations, where it becomes an empty result.
    configuration.validate();
    return configuration;
}

// --- timing --------------------------------------------------------------------------------

SurroundPlaybackTimingPlan ProgramAudioGroupLayout::computeProgramAudioTimingPlan(
    const std::map<DeviceID, ProgramAudioConfiguration>& configurations) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The base lead is the largest jitter buffer plus 20 ms, so that the slowest receiver can
    // still fill its buffer before the common start. Buffers of 35 and 270 give 290, and 35 alone
    // gives 55. An empty map also gives 290.
    double base = 270 + 20;
    if (!configurations.empty()) {
        std::uint16_t largest = 0;
        for (const auto& [id, configuration] : configurations) {
            largest = std::max(largest, configuration.jitterBufferMilliseconds);
        }
        base = static_cast<double>(largest) + 20;
    }
    std::vector<DeviceID> receivers;
    for (const auto& [id, configuration] : configurations) receivers.push_back(id);
    // Sorting by the UUID's text fixes the order of the planner's inputs regardless of how
    // DeviceID itself compares. The host, if present, is added after the receivers.
    std::sort(receivers.begin(), receivers.end(), [](const DeviceID& a, const DeviceID& b) {
        return a.rawValue.uuidString() < b.rawValue.uuidString();
    });
    std::vector<SurroundPlaybackTimingInput> inputs;
    for (const DeviceID& receiver : receivers) {
        SurroundPlaybackTimingInput input;
        input.deviceID = receiver;
        input.manualTrimMilliseconds = mixer_.programAudioDelayTrimMilliseconds(receiver);
        input.distanceFromListenerMeters = mixer_.programAudioDistanceFromListenerMeters(receiver);
        // A speaker that has not reported yet leaves the field at its default; no latency is made
        // up for it.
        if (auto found = context_.group.reportedOutputLatencyMilliseconds.find(receiver);
            found != context_.group.reportedOutputLatencyMilliseconds.end()) {
            input.measuredOutputLatencyMilliseconds = found->second;
        }
        inputs.push_back(input);
    }
    if (context_.state().includesMacLocalSpeaker) {
        const DeviceID host = context_.delegate.hostID();
        // The host can't be timed without its route, so this throws.
        // buildProgramAudioConfigurations turns that into an empty result, and
        // applyReportedOutputLatency stops the group.
        if (!context_.services.platform.currentRoute) {
            throw MacLocalSurroundFeasibilityError(
                MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
        }
        const MacLocalOutputRouteSnapshot route =
            context_.services.platform.currentRoute(context_.now());
        SurroundPlaybackTimingInput input;
        input.deviceID = host;
        input.manualTrimMilliseconds = mixer_.programAudioDelayTrimMilliseconds(host);
        input.distanceFromListenerMeters = mixer_.programAudioDistanceFromListenerMeters(host);
        // The host sends no latency report; its value is read from the current route each time a
        // plan is computed.
        input.measuredOutputLatencyMilliseconds = route.outputLatencyMilliseconds();
        inputs.push_back(input);
    }
    return SurroundPlaybackTimingPlanner::plan(
        inputs, base, ProgramAudioController::kMaximumPresentationLeadMilliseconds);
}

void ProgramAudioGroupLayout::recordReportedOutputLatency(const DeviceID& receiver,
                                                          double milliseconds) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The value is kept twice. The group's copy feeds the timing plan and goes with the group; the
    // other outlives it for the room measurement and is tagged with the request ID of the device
    // session. Without a record there is no ID to tag it with, so only the group's copy changes.
    context_.group.reportedOutputLatencyMilliseconds[receiver] = milliseconds;
    if (const PendingReceiver* pending = context_.record(receiver)) {
        lastReportedOutputLatency_.insert_or_assign(
            receiver, std::pair{pending->connectionState.request().id, milliseconds});
    }
}

std::optional<double> ProgramAudioGroupLayout::lastReportedOutputLatencyMilliseconds(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto found = lastReportedOutputLatency_.find(receiver);
    const PendingReceiver* pending = context_.record(receiver);
    // A value counts only within the device session that reported it. After a reconnect under a
    // new request ID the old entry is still stored, but it is withheld until the receiver reports
    // again.
    if (found == lastReportedOutputLatency_.end() || !pending ||
        pending->connectionState.request().id != found->second.first) {
        return std::nullopt;
    }
    return found->second.second;
}

// The latency itself was recorded by the caller; before capture starts the
// plan and every receiver's configuration follow it.
bool ProgramAudioGroupLayout::applyReportedOutputLatency() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Once capture has been asked for, the timing stays as it is, and the report counts as handled
    // without changing the plan.
    if (context_.group.isCaptureStarted()) return true;
    if (!context_.state().programAudioEnabled || context_.group.configurationsByReceiver.empty())
        return false;
    SurroundPlaybackTimingPlan plan;
    try {
        // The jitter buffers are taken from the existing configurations, so the base lead stays
        // the same and only latencies, trims and distances move the plan. The road receives it
        // before the group stores it; if either call throws, the group is stopped and the new plan
        // is never recorded.
        plan = computeProgramAudioTimingPlan(context_.group.configurationsByReceiver);
        road_.applyProgramAudioTimingPlan(plan);
    } catch (const std::exception&) {
        context_.seam.stopProgramAudio(
            "기기 출력 지연을 안전한 공통 시작 시각에 반영하지 못해 컴퓨터 소리를 중지했습니다.");
        return false;
    }
    context_.group.timingPlan = plan;
    // Each receiver is sent its whole configuration again, not just those whose delay changed. One
    // without a record has its stored delay set to 0 and is sent nothing.
    for (auto& [receiver, configuration] : context_.group.configurationsByReceiver) {
        const PendingReceiver* pending = context_.record(receiver);
        std::uint16_t delay = 0;
        if (pending &&
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display)) {
            const auto adjustment = plan.adjustment(receiver);
            const double wanted =
                std::ceil(plan.basePresentationLeadMilliseconds +
                          (adjustment ? adjustment->additionalPresentationDelayMilliseconds : 0.0));
            // A late report is capped here, where building the configurations would refuse: 450
            // with 80 added is 530 and becomes 500, so a group that is already starting carries
            // on.
            delay = static_cast<std::uint16_t>(std::clamp(wanted, 0.0, 500.0));
        }
        configuration.videoPresentationDelayMilliseconds = delay;
        if (pending)
            context_.send(receiver,
                          ProgramAudioControl{ProgramAudioControl::Update{configuration}});
    }
    return true;
}

}  // namespace quorvel
