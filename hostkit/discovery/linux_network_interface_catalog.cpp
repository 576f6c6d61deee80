/*
 * Turns the sysfs entries of network interfaces into typed values. A lookup by name gathers the
 * raw facts, classifies them and adds the index; lookups by index and the full listing both go
 * through that path. Nothing is cached, and unreadable attributes fall back to defaults instead of
 * failing the lookup.
 */
#include "hostkit/discovery/linux_network_interface_catalog.hpp"

#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr() clamps the length, so a text shorter than the prefix compares unequal instead of
    // throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// Gives an empty string when the file is missing or unreadable; the number parsing in the callers
// then throws and takes their fallback.
std::string readFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// The order of the tests matters, since the first match wins. Wi-Fi devices usually report the
// Ethernet hardware type too, so the wireless test must precede it. A device named "WWAN0" with
// Ethernet hardware is cellular, as the name is compared in lower case.
NetworkInterfaceType interfaceTypeFromLinuxFacts(const LinuxInterfaceFacts& facts) {
    std::string lower = facts.name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (facts.hardwareType == ARPHRD_LOOPBACK) return NetworkInterfaceType::loopback;
    // Modems register as "wwan" devices, often with no link-layer header at all.
    if (facts.deviceType == "wwan" || startsWith(lower, "wwan")) {
        return NetworkInterfaceType::cellular;
    }
    if (facts.isWireless || facts.deviceType == "wlan") return NetworkInterfaceType::wifi;
    if (facts.hardwareType == ARPHRD_ETHER) return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

LinuxNetworkInterfaceCatalog::LinuxNetworkInterfaceCatalog(std::string root)
    : root_(std::move(root)) {}

std::optional<LinuxInterfaceFacts> LinuxNetworkInterfaceCatalog::factsForName(
    std::string_view name) const {
    // A name is one path component; anything else could walk out of the tree.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::path(root_) / std::string(name);
    // The overload with an error code reports a missing entry as false rather than throwing. It
    // follows symbolic links, which is what sysfs uses for these entries.
    if (!std::filesystem::is_directory(directory, error)) return std::nullopt;
    LinuxInterfaceFacts facts;
    facts.name = std::string(name);
    try {
        facts.hardwareType = std::stoi(readFirstLine(directory / "type"));
    } catch (const std::exception&) {
        // Zero matches neither hardware type tested above, so the other facts decide.
        facts.hardwareType = 0;
    }
    facts.isWireless = std::filesystem::exists(directory / "wireless", error) ||
                       std::filesystem::exists(directory / "phy80211", error);
    std::ifstream uevent(directory / "uevent");
    for (std::string line; std::getline(uevent, line);) {
        // Skips the 8 characters of the prefix: "DEVTYPE=wlan" yields "wlan".
        if (startsWith(line, "DEVTYPE=")) facts.deviceType = line.substr(8);
    }
    return facts;
}

std::optional<NetworkInterface> LinuxNetworkInterfaceCatalog::interfaceNamed(
    std::string_view name) const {
    auto facts = factsForName(name);
    if (!facts) return std::nullopt;
    std::error_code error;
    std::uint32_t index = 0;
    try {
        index = static_cast<std::uint32_t>(
            std::stoul(readFirstLine(std::filesystem::path(root_) / facts->name / "ifindex")));
    } catch (const std::exception&) {
        // An interface without a readable index is still returned, with 0, which the kernel gives
        // to no interface.
        index = 0;
    }
    return NetworkInterface{facts->name, index, interfaceTypeFromLinuxFacts(*facts)};
}

std::optional<NetworkInterface> LinuxNetworkInterfaceCatalog::interfaceForIndex(
    std::uint32_t index) const {
    char name[IF_NAMESIZE] = {};
    // The kernel maps the index to a name, and the rest is then read under the root.
    if (index == 0 || if_indextoname(index, name) == nullptr) return std::nullopt;
    auto found = interfaceNamed(name);
    // Keeps the result consistent with the index asked for, whatever the file said.
    if (found) found->index = index;
    return found;
}

std::vector<NetworkInterface> LinuxNetworkInterfaceCatalog::allInterfaces() const {
    std::vector<NetworkInterface> interfaces;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
        // Entries that are not directories yield nothing here and are left out.
        if (auto found = interfaceNamed(entry.path().filename().string())) {
            interfaces.push_back(*found);
        }
    }
    // Directory order is unspecified, so the promised order by index has to be made here.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    return interfaces;
}

}  // namespace quorvel
