/*
 * Turns raw browse results into a merged, name-sorted receiver list and decides when the owner
 * sees it. Public calls are posted to one queue, and a generation number lets handlers ignore what
 * an ended browse left behind. A result set is filtered by policy and grouped by identity, keeping
 * the best link of each receiver. The list is then published at once or, if it holds a
 * peer-to-peer receiver, held back until it has settled. Ending a browse also drops a list still
 * held back.
 */
#include "transport/discovery/receiver_browser.hpp"

#include <algorithm>
#include <map>

#include "core/runtime/bind_weak.hpp"
#include "core/support/localized_standard_compare.hpp"
#include "transport/discovery/discovery_txt_record.hpp"

namespace quorvel {
namespace {

// automatic names what it excludes, the other policies what they accept: an interface type not
// mentioned here passes under automatic and fails under the rest.
bool policyAllows(ConnectionPolicy policy, NetworkInterfaceType type) {
    switch (policy) {
        case ConnectionPolicy::automatic:
            return type != NetworkInterfaceType::cellular;
        case ConnectionPolicy::wiredOnly:
        case ConnectionPolicy::ethernetOnly:
            return type == NetworkInterfaceType::wiredEthernet;
        case ConnectionPolicy::wirelessOnly:
            return type == NetworkInterfaceType::wifi;
        case ConnectionPolicy::usbOnly:
            return false;
    }
    // Reached only by a value outside the cases above, which then allows nothing.
    return false;
}

DiscoveryState discoveryStateFor(const ServiceBrowseState& state) {
    switch (state.phase) {
        case ServiceBrowseState::Phase::setup:
        // setup is folded into waiting, so the owner does not see the two apart.
        case ServiceBrowseState::Phase::waiting:
            return DiscoveryState::waiting();
        case ServiceBrowseState::Phase::ready:
            return DiscoveryState::ready();
        case ServiceBrowseState::Phase::failed:
            return DiscoveryState::failed(
                state.failure.value_or(Failure::make("ServiceDiscovery", 0, {})).userText);
        case ServiceBrowseState::Phase::cancelled:
            return DiscoveryState::stopped();
    }
    return DiscoveryState::failed("Unknown browser state");
}

}  // namespace

std::shared_ptr<ReceiverBrowser> ReceiverBrowser::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<ServiceDiscovery> discovery,
    ConnectionPolicy policy) {
    return std::shared_ptr<ReceiverBrowser>(
        new ReceiverBrowser(std::move(queue), std::move(discovery), policy));
}

ReceiverBrowser::ReceiverBrowser(std::shared_ptr<TaskRunner> queue,
                                 std::shared_ptr<ServiceDiscovery> discovery,
                                 ConnectionPolicy policy)
    : queue_(std::move(queue)), discovery_(std::move(discovery)), policy_(policy) {}

// Queued steps hold the browser weakly and come to nothing by themselves; the delayed task is
// cancelled so that it does not stay scheduled until it is due.
ReceiverBrowser::~ReceiverBrowser() {
    if (deferredReceiversWorkItem_) deferredReceiversWorkItem_->cancel();
}

// Runs `work` on the queue, or not at all if the browser has been destroyed by then. The reference
// is valid for that call only, because `self` keeps the object alive just that long.
void ReceiverBrowser::hop(std::function<void(ReceiverBrowser&)> work) {
    queue_->post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void ReceiverBrowser::setPolicy(ConnectionPolicy policy) {
    hop([policy](ReceiverBrowser& self) { self.applyPolicy(policy); });
}

void ReceiverBrowser::start() {
    hop([](ReceiverBrowser& self) { self.startBrowsing(); });
}

void ReceiverBrowser::stop() {
    hop([](ReceiverBrowser& self) {
        // The browse ends first, so none of its results can refill the list after the empty one
        // has gone out.
        self.stopBrowsing();
        self.publishList({});
        self.publishState(DiscoveryState::stopped());
    });
}

// Begins anew even if no browse was running. The empty list removes the old entries from the
// owner's view at once, and waiting is reported ahead of anything the new browse brings.
void ReceiverBrowser::refresh() {
    hop([](ReceiverBrowser& self) {
        self.stopBrowsing();
        self.publishList({});
        if (self.policy_ == ConnectionPolicy::usbOnly) {
            self.publishState(DiscoveryState::stopped());
            return;
        }
        self.publishState(DiscoveryState::waiting());
        self.startBrowsing();
    });
}

// A change of policy also starts a browse when none was running, unless the new policy is usbOnly.
// An unchanged policy leaves the running browse alone.
void ReceiverBrowser::applyPolicy(ConnectionPolicy policy) {
    if (policy == policy_) return;
    stopBrowsing();
    policy_ = policy;
    if (policy_ == ConnectionPolicy::usbOnly) {
        publishList({});
        publishState(DiscoveryState::stopped());
        return;
    }
    // Unlike refresh(), this publishes no empty list: the owner keeps the old one until the new
    // browse delivers.
    startBrowsing();
}

void ReceiverBrowser::startBrowsing() {
    // A second start() keeps the running browse and its results; refresh() replaces them.
    if (browser_) return;
    if (policy_ == ConnectionPolicy::usbOnly) {
        publishList({});
        publishState(DiscoveryState::stopped());
        return;
    }
    // The backend browses every interface; the policy's interface rules are
    // applied to each result in makeCandidate().
    const std::uint64_t generation = ++browseGeneration_;
    ServiceBrowseHandlers handlers;
    // Both handlers carry the generation of this browse, which they compare with browseGeneration_
    // when they run.
    handlers.onState =
        bindWeak(queue_, weak_from_this(), &ReceiverBrowser::handleBrowserState, generation);
    handlers.onResults =
        bindWeak(queue_, weak_from_this(), &ReceiverBrowser::handleBrowseResults, generation);
    browser_ = discovery_->browse(std::string(serviceType), std::move(handlers));
}

void ReceiverBrowser::stopBrowsing() {
    // A list held back belongs to the browse that is ending and must not be published after it.
    cancelDeferral();
    if (browser_) {
        ++browseGeneration_;  // detaches the handlers: whatever is queued is dropped
        browser_.reset();
    }
}

void ReceiverBrowser::cancelDeferral() {
    if (deferredReceiversWorkItem_) deferredReceiversWorkItem_->cancel();
    // With no work item left, the next list to be held back sets a new deadline in
    // publishReceivers().
    deferredReceiversWorkItem_.reset();
    deferredReceivers_.reset();
    deferralDeadline_ = 0;
    ++deferralSequence_;
}

void ReceiverBrowser::handleBrowserState(std::uint64_t generation,
                                         const ServiceBrowseState& state) {
    if (generation != browseGeneration_ || !browser_) return;
    publishState(discoveryStateFor(state));
}

void ReceiverBrowser::handleBrowseResults(std::uint64_t generation,
                                          const std::vector<ServiceBrowseResult>& results) {
    if (generation != browseGeneration_ || !browser_) return;
    // Each result set replaces the list as a whole; nothing is carried over from the previous set.
    publishReceivers(receiversFrom(results, policy_));
}

std::optional<std::pair<ReceiverBrowser::DiscoveryIdentity, DiscoveredReceiver>>
ReceiverBrowser::makeCandidate(const ServiceBrowseResult& result, ConnectionPolicy policy) {
    std::vector<NetworkInterface> allowed;
    for (const auto& interface : result.interfaces) {
        if (policyAllows(policy, interface.type)) allowed.push_back(interface);
    }
    // A result that lists no interfaces still passes under automatic, without a preferred
    // interface. Under any other policy it is dropped.
    if (policy != ConnectionPolicy::automatic && allowed.empty()) return std::nullopt;

    DiscoveredReceiver receiver;
    receiver.preferredInterface = preferredInterface(allowed);
    if (receiver.preferredInterface) receiver.interfaceName = receiver.preferredInterface->name;
    receiver.linkKind = linkKindFor(receiver.preferredInterface);
    // Without a TXT record the receiver has neither a QR answer nor a tag, and its identity has no
    // tag either.
    if (result.txtRecord) {
        receiver.qrAdvertisement = parseQRPairingAdvertisement(*result.txtRecord);
        receiver.trustedDiscoveryTag = parseTrustedDiscoveryTag(*result.txtRecord);
    }
    receiver.endpoint =
        ServiceEndpoint{result.service.name, result.service.type, result.service.domain, {}};
    receiver.displayName = result.service.name;
    // The tag is part of the identity, so two results with the same name, type and domain but
    // different tags stay separate entries.
    DiscoveryIdentity identity{result.service.name, result.service.type, result.service.domain,
                               receiver.trustedDiscoveryTag};
    return std::make_pair(std::move(identity), std::move(receiver));
}

std::vector<DiscoveredReceiver> ReceiverBrowser::receiversFrom(
    const std::vector<ServiceBrowseResult>& results, ConnectionPolicy policy) {
    // Groups in first-seen order; few receivers, so a linear search is fine.
    std::vector<std::pair<DiscoveryIdentity, DiscoveredReceiver>> groups;
    for (const auto& result : results) {
        auto candidate = makeCandidate(result, policy);
        if (!candidate) continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == candidate->first; });
        if (group == groups.end()) {
            groups.push_back(std::move(*candidate));
            continue;
        }
        DiscoveredReceiver& kept = group->second;
        const DiscoveredReceiver& other = candidate->second;
        // The same receiver seen again: the better route wins, and on equal link kinds the
        // interface whose name sorts first. If en1 is kept and en0 arrives, the comparison is
        // positive and en0 takes its place, so the order of the results does not matter between
        // them.
        if (other.linkKind != kept.linkKind) {
            // Only a strictly higher priority replaces the entry; different kinds of equal
            // priority leave the one seen first.
            if (routePriority(other.linkKind) > routePriority(kept.linkKind)) kept = other;
        } else if (localizedStandardCompare(kept.interfaceName.value_or(""),
                                            other.interfaceName.value_or("")) > 0) {
            kept = other;
        }
    }
    std::vector<DiscoveredReceiver> receivers;
    receivers.reserve(groups.size());
    for (auto& group : groups) receivers.push_back(std::move(group.second));
    // The stable sort leaves receivers whose names compare equal in first-seen order.
    std::stable_sort(receivers.begin(), receivers.end(), [](const auto& a, const auto& b) {
        return localizedStandardCompare(a.displayName, b.displayName) < 0;
    });
    return receivers;
}

// While a list is held back, the owner keeps the one published last. A newer list replaces the
// held one, so intermediate lists are never shown.
void ReceiverBrowser::publishReceivers(std::vector<DiscoveredReceiver> receivers) {
    const bool holdsPeerToPeer =
        std::any_of(receivers.begin(), receivers.end(),
                    [](const auto& receiver) { return receiver.linkKind == LinkKind::peerToPeer; });
    if (!holdsPeerToPeer) {
        // The new list is complete, which makes a held one outdated: it is dropped, not published
        // first.
        cancelDeferral();
        publishList(receivers);
        return;
    }
    if (deferredReceivers_ && *deferredReceivers_ == receivers && deferredReceiversWorkItem_) {
        return;  // the running wait is not restarted
    }
    const std::uint64_t now = queue_->now();
    // Only the first list held back sets the deadline. Later changes keep it and restart just the
    // quiet period.
    if (!deferredReceiversWorkItem_) {
        deferralDeadline_ =
            now + static_cast<std::uint64_t>(std::chrono::nanoseconds(maximumDeferral).count());
    } else {
        deferredReceiversWorkItem_->cancel();
    }
    const std::uint64_t quietEnd =
        now + static_cast<std::uint64_t>(std::chrono::nanoseconds(quietPeriod).count());
    // With changes at 0, 3, 6 and 9 s, the last quiet period would end at 12.5 s, but the deadline
    // set at 0 s lies at 10 s, so the list goes out at 10 s.
    const std::uint64_t due = std::min(quietEnd, deferralDeadline_);
    deferredReceivers_ = std::move(receivers);
    // The due time may already have passed when this call runs ahead of a late timer. The unsigned
    // difference would then wrap round to a huge delay, hence the zero.
    deferredReceiversWorkItem_ =
        queue_->postDelayed(std::chrono::nanoseconds(due > now ? due - now : 0),
                            [weak = weak_from_this(), sequence = ++deferralSequence_] {
                                auto self = weak.lock();
                                if (self && sequence == self->deferralSequence_)
                                    self->publishDeferredReceivers();
                            });
}

void ReceiverBrowser::publishDeferredReceivers() {
    if (!browser_ || !deferredReceiversWorkItem_) return;
    std::vector<DiscoveredReceiver> receivers =
        deferredReceivers_.value_or(std::vector<DiscoveredReceiver>{});
    // The held state is cleared before the owner is called, so a list that arrives later starts a
    // fresh wait with its own deadline.
    deferredReceiversWorkItem_.reset();
    deferredReceivers_.reset();
    deferralDeadline_ = 0;
    publishList(receivers);
}

void ReceiverBrowser::publishState(const DiscoveryState& state) {
    if (onStateChange) onStateChange(state);
}

void ReceiverBrowser::publishList(const std::vector<DiscoveredReceiver>& receivers) {
    if (onReceiversChange) onReceiversChange(receivers);
}

}  // namespace quorvel
