/*
 * Copies and moves carry the inherited settings and statusMessageRevision along with the rest, so
 * a copy's revision shows whether the line was set since.
 */
#include "app/model/host_published_state.hpp"

namespace quorvel {

HostPublishedState::HostPublishedState() = default;
HostPublishedState::HostPublishedState(const HostPublishedState&) = default;
HostPublishedState::HostPublishedState(HostPublishedState&&) noexcept = default;
HostPublishedState& HostPublishedState::operator=(const HostPublishedState&) = default;
HostPublishedState& HostPublishedState::operator=(HostPublishedState&&) noexcept = default;
HostPublishedState::~HostPublishedState() = default;

}  // namespace quorvel
