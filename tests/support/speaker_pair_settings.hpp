#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/support/base64.hpp"
#include "tests/support/child_process.hpp"

namespace quorvel::test {

// The host's settings for a pair of simulated speakers, written into
// `defaults` (the host's defaults.json): new receivers join as speakers only,
// the confirmed left/right arrangement names the receivers whose trust
// folders are `leftTrust` and `rightTrust`, and the computer's own speaker
// stays out.
inline void writeSpeakerPairSettings(const std::filesystem::path& defaults,
                                     const std::filesystem::path& leftTrust,
                                     const std::filesystem::path& rightTrust) {
    auto deviceID = [](const std::filesystem::path& folder) {
        return nlohmann::json::parse(readText(folder / "receiver-trust.json")).at("deviceID");
    };
    const std::string plan = nlohmann::json{
        {"assignments",
         {{{"deviceID", deviceID(leftTrust)}, {"role", "left"}},
          {{"deviceID", deviceID(rightTrust)}, {"role", "right"}}}},
        {"basis",
         "userSelection"}}.dump();
    const nlohmann::json values = {
        {"Quorvel.Host.NewDeviceSessionPreset.v1", {{"string", "audioOnly"}}},
        {"Quorvel.Host.IncludesMacLocalSpeaker.v1", {{"bool", false}}},
        {"Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1",
         {{"data", base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(plan.data()),
                                         plan.size()))}}}};
    std::ofstream(defaults) << nlohmann::json{{"version", 1}, {"values", values}}.dump();
}

}  // namespace quorvel::test
