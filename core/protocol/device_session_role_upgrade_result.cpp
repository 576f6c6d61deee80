/*
 * Defines the JSON coding of an upgrade answer from its fields.
 */
#include "core/protocol/device_session_role_upgrade_result.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DeviceSessionRoleUpgradeResult, request, accepted, failure)

}  // namespace quorvel
