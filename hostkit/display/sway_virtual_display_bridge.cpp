/*
 * Gives the host virtual displays made of sway outputs that it creates, configures and, once
 * released, parks in a far row to be taken again. displays_ holds those in use and parked_ those
 * waiting; both count as the host's own and are written to a state file, from which the next start
 * on the same socket reclaims them. Operations that need sway's present state go through
 * readOutputs(), which also refreshes the locked copies that shownOutput() and layout() answer
 * from. Rearranging takes beginConfiguration(), configureOrigin() and completeConfiguration(), in
 * that order.
 */
#include "hostkit/display/sway_virtual_display_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "hostkit/wayland/sway_ipc_client.hpp"
#include "hostkit/wayland/wayland_globals.hpp"

namespace quorvel {
namespace {

using Type = SwayIpcClient::MessageType;
namespace code = virtual_display_runtime_code;
namespace stage = virtual_display_creation_stage;

// Handed to the client that probe() opens for itself; a version request that runs out of time is
// reported there as a lost connection.
constexpr std::chrono::milliseconds kProbeTimeout{2000};

// sway parses output names as command words: only names of these characters
// are ever put into a command, whoever reported them.
bool isPlainName(const std::string& name) {
    // With an empty name, the next word of the command would stand where sway expects the output's
    // name.
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// Gives nothing for a member that is missing, not an integer or out of range. The value is read as
// 64 bits so that the range is checked before narrowing: 3000000000 gives nothing rather than a
// negative number.
std::optional<std::int32_t> int32Member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// 0 for sway 1.7 or later, 11 before; nothing when the answer is not sway's.
std::optional<std::int32_t> versionCode(const SwayIpcClient::Reply& reply) {
    if (!reply.json || !reply.json->is_object()) return std::nullopt;
    const auto major = int32Member(*reply.json, "major");
    const auto minor = int32Member(*reply.json, "minor");
    if (!major || !minor) return std::nullopt;
    // The parts are compared as numbers, not as text: 1.10 passes because 10 >= 7, 1.6 does not,
    // and 2.0 passes on its major number alone.
    const bool recent = *major > 1 || (*major == 1 && *minor >= 7);
    return recent ? code::available : code::compositorTooOld;
}

// %g drops trailing zeros, so 2.0 becomes "2" and 1.5 stays "1.5". Its six significant digits fit
// the buffer with room to spare.
std::string scaleText(double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

// The scale comes back from sway as a parsed decimal number, so an exact comparison could fail on
// rounding alone.
bool sameScale(double a, double b) {
    return std::fabs(a - b) < 1e-3;
}

}  // namespace

// Nothing means that no usable sway answered; a code means that one did and says whether it will
// do. The checks run from cheap to costly: the socket, the version, then the Wayland globals, each
// one only if the one before it passed.
std::optional<std::int32_t> SwayVirtualDisplayBridge::probe(
    const std::optional<std::string>& swaySocket,
    const std::optional<std::string>& waylandDisplay) {
    if (!swaySocket) return std::nullopt;
    SwayIpcClient client(*swaySocket, kProbeTimeout);
    if (!client.connected()) return std::nullopt;
    const SwayIpcClient::Reply version = client.request(Type::getVersion);
    if (!version) {
        const auto failure = version.failure;
        // Here the connection had been made, so an end or a timeout counts as a lost connection.
        // Other failures say that the peer does not speak sway's protocol as expected, and give
        // nothing.
        const bool stopped = failure == SwayIpcClient::Failure::closed ||
                             failure == SwayIpcClient::Failure::timedOut;
        return stopped ? std::optional<std::int32_t>(code::connectionLost) : std::nullopt;
    }
    const std::optional<std::int32_t> versionAnswer = versionCode(version);
    // Passes on both other outcomes as they are: nothing for an answer that is not sway's, and the
    // code for a version that is too old.
    if (!versionAnswer || *versionAnswer != 0) return versionAnswer;
    const auto globals = readWaylandGlobals(waylandDisplay);
    if (!globals) return code::connectionLost;
    // Both globals are required; having one without the other still reads as a missing interface.
    if (!globals->count("zwlr_screencopy_manager_v1") ||
        !globals->count("zwlr_virtual_pointer_manager_v1"))
        return code::interfaceMissing;
    return code::available;
}

// The order matters. The version is checked before anything is changed, and claims are loaded
// before the main output is chosen, because mainOutput() skips only outputs already known as the
// host's. Chosen earlier, an output left by a previous run could become the main display.
SwayVirtualDisplayBridge::SwayVirtualDisplayBridge(
    const std::string& swaySocket, std::optional<std::filesystem::path> stateDirectory)
    : client_(std::make_unique<SwayIpcClient>(swaySocket)),
      socketPath_(swaySocket),
      stateDirectory_(std::move(stateDirectory)) {
    if (!client_->connected()) return;
    code_ = versionCode(client_->request(Type::getVersion)).value_or(code::interfaceMissing);
    if (code_ != 0) return;
    loadClaims();
    if (auto outputs = readOutputs()) {
        // Remembering the name keeps the choice stable: mainOutput() prefers this output while it
        // is active, even if another one later lies further to the top left.
        if (const Output* main = mainOutput(*outputs)) mainName_ = main->name;
    }
}

SwayVirtualDisplayBridge::~SwayVirtualDisplayBridge() {
    // Runs while client_ still exists, as members are destroyed after this body. The outputs are
    // not removed from sway but parked, and their names stay in the state file.
    releaseAllDisplays();
}

bool SwayVirtualDisplayBridge::connected() const {
    return client_ && client_->connected();
}

// code_ is settled once, in the constructor; only the connection is looked at anew, and its loss
// outranks the stored code.
std::int32_t SwayVirtualDisplayBridge::checkRuntime() {
    return connected() ? code_ : code::connectionLost;
}

std::optional<SwayVirtualDisplayBridge::Output> SwayVirtualDisplayBridge::parseOutput(
    const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto name = json.find("name");
    if (name == json.end() || !name->is_string()) return std::nullopt;
    Output output;
    output.name = name->get<std::string>();
    auto active = json.find("active");
    output.active = active != json.end() && active->is_boolean() && active->get<bool>();
    auto rect = json.find("rect");
    // Name and rectangle are required, for without them an output can be neither addressed nor
    // placed. Mode and scale may be missing and become 0, which no display made here asks for, so
    // such an output fails readBackStage().
    if (rect == json.end() || !rect->is_object()) return std::nullopt;
    const auto x = int32Member(*rect, "x"), y = int32Member(*rect, "y");
    const auto width = int32Member(*rect, "width"), height = int32Member(*rect, "height");
    if (!x || !y || !width || !height) return std::nullopt;
    output.x = *x;
    output.y = *y;
    output.width = *width;
    output.height = *height;
    auto mode = json.find("current_mode");
    if (mode != json.end() && mode->is_object()) {
        output.pixelWidth = int32Member(*mode, "width").value_or(0);
        output.pixelHeight = int32Member(*mode, "height").value_or(0);
    }
    auto scale = json.find("scale");
    output.scale = scale != json.end() && scale->is_number() ? scale->get<double>() : 0;
    // An inactive output has no mode and a scale of -1: nothing of it shows.
    if (!output.active) output.pixelWidth = output.pixelHeight = 0;
    return output;
}

// Besides returning the list, each successful read renews shown_ for the main display and the
// whole of laidOut_. A failed read returns nothing and leaves both as they were.
std::optional<std::vector<SwayVirtualDisplayBridge::Output>>
SwayVirtualDisplayBridge::readOutputs() {
    if (!connected()) return std::nullopt;
    const SwayIpcClient::Reply reply = client_->request(Type::getOutputs);
    if (!reply || !reply.json->is_array()) return std::nullopt;
    std::vector<Output> outputs;
    for (const nlohmann::json& entry : *reply.json) {
        // An entry that does not parse is no output the host can use.
        if (auto output = parseOutput(entry)) outputs.push_back(std::move(*output));
    }
    // The main display's mode and the layout as they stand, for the capture
    // and the input injection.
    std::lock_guard lock(shownLock_);
    // Without a main output the last known entry stays in shown_, and laidOutMain_ keeps its name.
    if (const Output* main = mainOutput(outputs)) {
        shown_[mainDisplayID] = {main->name, main->pixelWidth, main->pixelHeight};
        laidOutMain_ = main->name;
    }
    laidOut_.clear();
    for (const Output& output : outputs) {
        // Parked outputs are active too and get in here; layout() leaves them out by looking at
        // shown_.
        if (output.active) {
            laidOut_.push_back({output.name, output.x, output.y, output.width, output.height});
        }
    }
    return outputs;
}

// True only when sway carried the command out; a missing connection and a refusal look the same to
// the caller.
bool SwayVirtualDisplayBridge::run(const std::string& command) {
    if (!connected()) return false;
    return SwayIpcClient::commandsSucceeded(client_->request(Type::runCommand, command));
}

// Covers outputs in use and parked ones alike, so that neither is taken for a monitor of the
// computer.
bool SwayVirtualDisplayBridge::isOurs(const std::string& name) const {
    if (std::find(parked_.begin(), parked_.end(), name) != parked_.end()) return true;
    return std::any_of(displays_.begin(), displays_.end(),
                       [&](const auto& entry) { return entry.second.name == name; });
}

// The remembered output wins at once if it is active; otherwise the topmost one does, and the
// leftmost among equals. With outputs at (1920, 0) and (0, 200), the pairs (0, 1920) and (200, 0)
// are compared and the first wins. The pointer leads into the caller's vector, so it must not
// outlive it. Null means that no active output is the computer's.
const SwayVirtualDisplayBridge::Output* SwayVirtualDisplayBridge::mainOutput(
    const std::vector<Output>& outputs) const {
    const Output* main = nullptr;
    for (const Output& output : outputs) {
        if (!output.active || isOurs(output.name)) continue;
        if (output.name == mainName_) return &output;
        if (main == nullptr || std::pair(output.y, output.x) < std::pair(main->y, main->x))
            main = &output;
    }
    return main;
}

// States everything at once, so a parked output comes back with the right mode, place and scale
// whatever it had before. A display of 1920 by 1080 pixels placed at x 1920 gives "mode 1920x1080
// position 1920 0 scale 1". The name goes in unchecked: callers must pass only names that
// isPlainName() accepts.
std::string SwayVirtualDisplayBridge::configureCommand(const std::string& name,
                                                       const Display& display) const {
    return "output " + name + " enable dpms on mode " + std::to_string(display.pixelWidth) + "x" +
           std::to_string(display.pixelHeight) + " position " + std::to_string(display.x) + " " +
           std::to_string(display.y) + " scale " + scaleText(display.scale);
}

// The place in parked_ gives the place in the row: the third name goes to parkingX + 2, with a
// mode of 1 by 1, so neighbours touch without overlapping. A name already listed keeps its place,
// which lets loadClaims() call this for names it has just put in.
void SwayVirtualDisplayBridge::park(const std::string& name) {
    auto place = std::find(parked_.begin(), parked_.end(), name);
    if (place == parked_.end()) place = parked_.insert(parked_.end(), name);
    Display parking{
        name, parkingX + static_cast<std::int32_t>(place - parked_.begin()), 0, 1, 1, 1, 1, 1};
    // A refusal leaves the output where it was; it stays ours and is
    // configured in full when it is taken again.
    run(configureCommand(name, parking));
    saveClaims();
}

// Compares what sway reports with what was asked, since an accepted command does not prove the
// result. The mode is checked before scale and place, so a display wrong in several ways is
// reported as a mode failure.
std::int32_t SwayVirtualDisplayBridge::readBackStage(const std::vector<Output>& outputs,
                                                     const Display& display) {
    auto found = std::find_if(outputs.begin(), outputs.end(),
                              [&](const Output& output) { return output.name == display.name; });
    if (found == outputs.end() || !found->active) return stage::refused;
    if (found->pixelWidth != display.pixelWidth || found->pixelHeight != display.pixelHeight)
        return stage::mode;
    if (!sameScale(found->scale, display.scale) || found->x != display.x || found->y != display.y ||
        found->width < 1 || found->height < 1)
        return stage::refused;
    return stage::none;
}

// Gives the computer's outputs, as explicit positions, the places they already have, so that sway
// does not arrange them anew when the host's outputs come and go. This happens once per bridge:
// the flag is set before the commands run, and a refused one is not tried again.
void SwayVirtualDisplayBridge::pinComputerOutputs(const std::vector<Output>& outputs) {
    if (pinned_) return;
    pinned_ = true;
    for (const Output& output : outputs) {
        if (!output.active || isOurs(output.name) || !isPlainName(output.name)) continue;
        run("output " + output.name + " position " + std::to_string(output.x) + " " +
            std::to_string(output.y));
    }
}

// Checks the request, finds a free place, takes or creates an output, configures it and reads the
// result back. The number returned with an identifier of 0 tells the stage that failed. Once an
// output has been claimed, failures park it instead of dropping it, so it can serve the next
// request.
VirtualDisplayBridge::Creation SwayVirtualDisplayBridge::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    if (checkRuntime() != 0 || descriptor.maxPixelsWide == 0 || descriptor.maxPixelsHigh == 0)
        return {0, stage::runtimeOrSize};
    if (descriptor.maxPixelsWide > 16384 || descriptor.maxPixelsHigh > 16384 ||
        descriptor.modeWidth == 0 || descriptor.modeHeight == 0)
        return {0, stage::mode};
    std::optional<std::vector<Output>> before = readOutputs();
    if (!before) return {0, stage::room};

    Display display;
    display.pixelWidth = static_cast<std::int32_t>(descriptor.maxPixelsWide);
    display.pixelHeight = static_cast<std::int32_t>(descriptor.maxPixelsHigh);
    // The mode is in pixels while sway lays out in points: 3840 by 2160 pixels at scale 2 take up
    // 1920 by 1080 points.
    display.scale = descriptor.hiDPI ? 2.0 : 1.0;
    std::int64_t right = 0;
    for (const Output& output : *before) {
        if (!output.active ||
            std::find(parked_.begin(), parked_.end(), output.name) != parked_.end())
            continue;
        // The new display goes to the right of everything in use: outputs spanning 0 to 1920 and
        // 1920 to 3200 give 3200. Parked outputs are skipped above, as they would push the edge
        // out to the parking row. The sum is made in 64 bits so that it cannot overflow.
        right = std::max<std::int64_t>(right, std::int64_t{output.x} + output.width);
    }
    // A display reaching the parking row would overlap the parked outputs, so it is refused before
    // anything changes in sway.
    if (right + descriptor.modeWidth >= parkingX) return {0, stage::room};
    display.x = static_cast<std::int32_t>(right);
    display.y = 0;

    // Must come before an output is created or enabled, while the list read above still shows the
    // undisturbed places.
    pinComputerOutputs(*before);

    // A parked output of ours first, the last parked, so the others keep
    // their places in the row; one that vanished meanwhile is forgotten.
    while (!parked_.empty() && display.name.empty()) {
        std::string name = parked_.back();
        parked_.pop_back();
        const bool listed = std::any_of(before->begin(), before->end(),
                                        [&](const Output& output) { return output.name == name; });
        if (listed) display.name = std::move(name);
    }
    if (display.name.empty()) {
        if (!run("create_output")) {
            // The loop above may have dropped names that sway no longer lists, so the file is
            // brought up to date on this way out too.
            saveClaims();
            return {0, stage::room};
        }
        std::optional<std::vector<Output>> after = readOutputs();
        if (!after) return {0, stage::room};
        for (const Output& output : *after) {
            const bool known = std::any_of(before->begin(), before->end(), [&](const Output& old) {
                return old.name == output.name;
            });
            // The new output is recognised by its absence from the earlier list. A new name that
            // is not plain is passed over, because it could not be put into a command.
            if (!known && isPlainName(output.name)) {
                display.name = output.name;
                break;
            }
        }
        if (display.name.empty()) return {0, stage::identifier};
    }
    // Claimed before it is configured: a crash from here on leaves a name the
    // next start reclaims.
    parked_.push_back(display.name);
    saveClaims();
    // Was listed only for the save. From here the name goes either into displays_ or through
    // park(), which adds it back.
    parked_.pop_back();

    if (!run(configureCommand(display.name, display))) {
        park(display.name);
        return {0, stage::refused};
    }
    std::optional<std::vector<Output>> configured = readOutputs();
    const std::int32_t failure = configured ? readBackStage(*configured, display) : stage::refused;
    if (failure != stage::none) {
        park(display.name);
        return {0, failure};
    }
    // The size in points is taken from sway rather than worked out from mode and scale, so
    // takeDisplayChanges() later compares like with like.
    for (const Output& output : *configured) {
        if (output.name != display.name) continue;
        display.width = output.width;
        display.height = output.height;
    }
    // Counting up means that a released display's identifier is not handed to the next one, even
    // if both use the same output.
    const std::uint32_t id = nextID_++;
    displays_[id] = display;
    {
        std::lock_guard lock(shownLock_);
        shown_[id] = {display.name, display.pixelWidth, display.pixelHeight};
    }
    saveClaims();
    return {id, stage::none};
}

// Online means active, with a visible size and still in the mode it was made with. A failed read
// counts as offline, as does an identifier not in displays_.
bool SwayVirtualDisplayBridge::isDisplayOnline(std::uint32_t displayID) {
    auto found = displays_.find(displayID);
    if (found == displays_.end()) return false;
    std::optional<std::vector<Output>> outputs = readOutputs();
    if (!outputs) return false;
    for (const Output& output : *outputs) {
        if (output.name != found->second.name) continue;
        return output.active && output.width >= 1 && output.height >= 1 &&
               output.pixelWidth == found->second.pixelWidth &&
               output.pixelHeight == found->second.pixelHeight;
    }
    return false;
}

void SwayVirtualDisplayBridge::releaseDisplay(std::uint32_t displayID) {
    auto found = displays_.find(displayID);
    if (found == displays_.end()) return;
    // Copied because erasing the entry destroys the string. The entry goes before park() runs, or
    // the save in there would write the name twice, once from each list.
    const std::string name = found->second.name;
    displays_.erase(found);
    reported_.erase(displayID);
    {
        std::lock_guard lock(shownLock_);
        shown_.erase(displayID);
    }
    park(name);
}

void SwayVirtualDisplayBridge::releaseAllDisplays() {
    // The identifiers are collected first, since releaseDisplay() erases from the map and would
    // invalidate a loop running over it.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, display] : displays_) ids.push_back(id);
    for (std::uint32_t id : ids) releaseDisplay(id);
}

std::optional<std::string> SwayVirtualDisplayBridge::outputName(std::uint32_t displayID) const {
    auto found = displays_.find(displayID);
    if (found == displays_.end()) return std::nullopt;
    return found->second.name;
}

// Answers from the copy made by the last reading, without asking sway, and returns it by value so
// that nothing shared is used after the lock is released.
std::optional<SwayVirtualDisplayBridge::ShownOutput> SwayVirtualDisplayBridge::shownOutput(
    std::uint32_t displayID) const {
    std::lock_guard lock(shownLock_);
    auto found = shown_.find(displayID);
    if (found == shown_.end()) return std::nullopt;
    return found->second;
}

// Gives places relative to the main display's top left: with the main display at (1920, 0), an
// output at (3840, 0) is returned as (1920, 0). Only outputs in shown_ are included, which leaves
// out parked ones and the computer's other monitors. The result is empty when the main output was
// not active at the last reading.
std::vector<SwayVirtualDisplayBridge::LaidOutOutput> SwayVirtualDisplayBridge::layout() const {
    std::lock_guard lock(shownLock_);
    const auto main = std::find_if(laidOut_.begin(), laidOut_.end(),
                                   [&](const LaidOutOutput& o) { return o.name == laidOutMain_; });
    if (main == laidOut_.end()) return {};
    std::vector<LaidOutOutput> layout;
    for (const LaidOutOutput& output : laidOut_) {
        const bool shown = std::any_of(shown_.begin(), shown_.end(), [&](const auto& entry) {
            return entry.second.name == output.name;
        });
        if (!shown) continue;
        layout.push_back(
            {output.name, output.x - main->x, output.y - main->y, output.width, output.height});
    }
    return layout;
}

// Counts the computer's active outputs together with the host's displays, leaving out parked ones.
// A failed read gives 0.
int SwayVirtualDisplayBridge::onlineDisplayCount() {
    std::optional<std::vector<Output>> outputs = readOutputs();
    if (!outputs) return 0;
    return static_cast<int>(std::count_if(outputs->begin(), outputs->end(), [&](const Output& o) {
        return o.active && std::find(parked_.begin(), parked_.end(), o.name) == parked_.end();
    }));
}

VirtualDisplayBridge::MainDisplay SwayVirtualDisplayBridge::mainDisplay() {
    std::optional<std::vector<Output>> outputs = readOutputs();
    if (!outputs) return {std::nullopt, 0, 0};
    const Output* main = mainOutput(*outputs);
    if (main == nullptr) return {std::nullopt, 0, 0};
    // The size is in layout points, not in the pixels of the mode.
    return {mainDisplayID, static_cast<double>(main->width), static_cast<double>(main->height)};
}

// Records where every active, unparked output stands, for completeConfiguration() to work from and
// to go back to. Calling it again replaces an arrangement that was not completed, along with its
// targets.
std::int32_t SwayVirtualDisplayBridge::beginConfiguration() {
    if (checkRuntime() != 0) return code::connectionLost;
    std::optional<std::vector<Output>> outputs = readOutputs();
    if (!outputs) return code::connectionLost;
    Configuration configuration;
    for (const Output& output : *outputs) {
        if (!output.active ||
            std::find(parked_.begin(), parked_.end(), output.name) != parked_.end())
            continue;
        configuration.before[output.name] = {output.x, output.y};
    }
    configuration_ = std::move(configuration);
    return 0;
}

// Only notes the wish; sway hears of it in completeConfiguration(). A second call for the same
// display replaces the first.
std::int32_t SwayVirtualDisplayBridge::configureOrigin(std::uint32_t displayID, std::int32_t x,
                                                       std::int32_t y) {
    if (!configuration_) return statusUnknownDisplay;
    if (displayID != mainDisplayID && !displays_.count(displayID)) return statusUnknownDisplay;
    // Far beyond what a layout of a few displays spans, and what the shift
    // to non-negative places could bring into the parking row.
    constexpr std::int32_t limit = parkingX / 2;
    if (x < -limit || x > limit || y < -limit || y > limit) return statusRefused;
    configuration_->targets[displayID] = {x, y};
    return 0;
}

void SwayVirtualDisplayBridge::cancelConfiguration() {
    configuration_.reset();
}

// Works out a place for each recorded output, sends the moves that are needed and reads the result
// back. If a move is refused or does not show, the recorded places are sent again and a failure
// status is returned.
std::int32_t SwayVirtualDisplayBridge::completeConfiguration(bool) {
    // sway keeps an arrangement until it exits; "permanently" would mean its
    // configuration file, which belongs to the person.
    if (!configuration_) return statusUnknownDisplay;
    // Taken out and cleared first, so every return below ends the arrangement and a new one must
    // start with beginConfiguration().
    Configuration configuration = std::move(*configuration_);
    configuration_.reset();
    std::optional<std::vector<Output>> outputs = readOutputs();
    if (!outputs) return code::connectionLost;
    const Output* main = mainOutput(*outputs);
    if (main == nullptr) return statusUnknownDisplay;

    // Layout (0, 0) is the main display's top left; every output the
    // arrangement does not name keeps its place relative to it.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> placed;
    // With the main display at (1920, 0), an output at (0, 0) becomes (-1920, 0). The targets are
    // already in these coordinates and simply replace such entries.
    for (const auto& [name, position] : configuration.before) {
        placed[name] = {std::int64_t{position.first} - main->x,
                        std::int64_t{position.second} - main->y};
    }
    for (const auto& [id, target] : configuration.targets) {
        const std::string name = id == mainDisplayID ? main->name : displays_.at(id).name;
        placed[name] = {target.first, target.second};
    }
    // sway would take negative places, but XWayland's screen starts at 0.
    std::int64_t minX = 0, minY = 0;
    bool first = true;
    for (const auto& [name, position] : placed) {
        // The first entry sets the minimum, so a layout lying wholly to the right is drawn back to
        // 0 as well. Places 0 and -1920 give a minimum of -1920 and end as 1920 and 0; places 100
        // and 500 end as 0 and 400.
        minX = first ? position.first : std::min(minX, position.first);
        minY = first ? position.second : std::min(minY, position.second);
        first = false;
    }
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> finals;
    for (const auto& [name, position] : placed) {
        finals[name] = {static_cast<std::int32_t>(position.first - minX),
                        static_cast<std::int32_t>(position.second - minY)};
    }

    // The host's own displays get their full configuration with the new place, while the
    // computer's outputs get only a position, so their mode and scale are left alone.
    auto commandFor = [&](const std::string& name, std::pair<std::int32_t, std::int32_t> at) {
        for (const auto& [id, display] : displays_) {
            if (display.name != name) continue;
            Display moved = display;
            moved.x = at.first;
            moved.y = at.second;
            return configureCommand(name, moved);
        }
        return "output " + name + " position " + std::to_string(at.first) + " " +
               std::to_string(at.second);
    };
    // An output missing from the list gives nothing, which equals no position, so the comparisons
    // below treat it as out of place.
    auto current = [&](const std::vector<Output>& list, const std::string& name) {
        auto found = std::find_if(list.begin(), list.end(),
                                  [&](const Output& output) { return output.name == name; });
        return found == list.end() ? std::optional<std::pair<std::int32_t, std::int32_t>>()
                                   : std::pair(found->x, found->y);
    };
    // Reads again because some of the moves may already have taken effect, and sends only what
    // differs. If that read fails, every recorded place is sent.
    auto restore = [&] {
        std::optional<std::vector<Output>> now = readOutputs();
        for (const auto& [name, position] : configuration.before) {
            if (!isPlainName(name)) continue;
            if (now && current(*now, name) == position) continue;
            run(commandFor(name, position));
        }
    };

    for (const auto& [name, at] : finals) {
        // Outputs already in place get no command, so a name that is not plain stops the
        // arrangement only if its output would have to move.
        if (current(*outputs, name) == at) continue;
        if (!isPlainName(name) || !run(commandFor(name, at))) {
            restore();
            return statusRefused;
        }
    }
    // Success of the commands is not taken as proof: each output must be reported exactly where it
    // was sent.
    std::optional<std::vector<Output>> after = readOutputs();
    if (!after) return code::connectionLost;
    for (const auto& [name, at] : finals) {
        if (current(*after, name) != at) {
            restore();
            return statusNotApplied;
        }
    }
    // Done only after the places are confirmed. It keeps takeDisplayChanges() from reporting the
    // host's own move as a change from outside.
    for (auto& [id, display] : displays_) {
        auto found = finals.find(display.name);
        if (found == finals.end()) continue;
        display.x = found->second.first;
        display.y = found->second.second;
    }
    return 0;
}

// Reports each departure from the expected state once. An output that vanishes is reported offline
// on the first call and not on the next; when it is back as expected, that is reported too and its
// entry in reported_ erased. No entry there means that the last state told was the expected one.
std::vector<VirtualDisplayChange> SwayVirtualDisplayBridge::takeDisplayChanges() {
    std::optional<std::vector<Output>> outputs = readOutputs();
    std::vector<VirtualDisplayChange> changes;
    for (const auto& [id, display] : displays_) {
        const VirtualDisplayChange expected{id,
                                            true,
                                            display.x,
                                            display.y,
                                            static_cast<std::uint32_t>(display.width),
                                            static_cast<std::uint32_t>(display.height)};
        // Stands when the read failed or the output is gone: the known place and size, but
        // offline.
        VirtualDisplayChange now = expected;
        now.online = false;
        if (outputs) {
            for (const Output& output : *outputs) {
                if (output.name != display.name) continue;
                // Negative sizes are raised to 0 first, since a cast to unsigned would turn -1
                // into 4294967295.
                now = {id,
                       output.active && output.width >= 1 && output.height >= 1 &&
                           output.pixelWidth == display.pixelWidth &&
                           output.pixelHeight == display.pixelHeight,
                       output.x,
                       output.y,
                       static_cast<std::uint32_t>(std::max(output.width, 0)),
                       static_cast<std::uint32_t>(std::max(output.height, 0))};
                break;
            }
        }
        auto told = reported_.find(id);
        const VirtualDisplayChange& last = told == reported_.end() ? expected : told->second;
        if (now == last) continue;
        changes.push_back(now);
        if (now == expected) {
            reported_.erase(id);
        } else {
            reported_[id] = now;
        }
    }
    return changes;
}

// Takes back outputs that an earlier run left in the same sway. Without a state directory or a
// file there is nothing to reclaim, and if the outputs cannot be read the file is left as it is.
void SwayVirtualDisplayBridge::loadClaims() {
    if (!stateDirectory_) return;
    std::ifstream file(*stateDirectory_ / stateFileName);
    if (!file) return;
    // Parsing without exceptions turns a damaged file into a value that is no object, so it is
    // handled like one from another socket and overwritten.
    const nlohmann::json saved = nlohmann::json::parse(file, nullptr, false);
    // Names another sway made mean nothing here: its outputs ended with it.
    if (!saved.is_object() || saved.value("socket", std::string()) != socketPath_) {
        saveClaims();
        return;
    }
    std::optional<std::vector<Output>> outputs = readOutputs();
    if (!outputs) return;
    auto names = saved.find("outputs");
    if (names == saved.end() || !names->is_array()) return saveClaims();
    for (const nlohmann::json& entry : *names) {
        if (!entry.is_string()) continue;
        const std::string name = entry.get<std::string>();
        const bool listed = std::any_of(outputs->begin(), outputs->end(),
                                        [&](const Output& output) { return output.name == name; });
        // Names sway no longer lists are dropped. A name saved twice is taken once, because after
        // the first time isOurs() finds it in parked_.
        if (listed && isPlainName(name) && !isOurs(name)) parked_.push_back(name);
    }
    // Placed before the first parking moves anything.
    pinComputerOutputs(*outputs);
    // A copy, since park() works on parked_ itself, looking names up and inserting those it lacks.
    const std::vector<std::string> reclaimed = parked_;
    for (const std::string& name : reclaimed) park(name);
    saveClaims();
}

// Writes displays in use and parked outputs into one list, as after a restart both are to be
// reclaimed in the same way. Failures are not reported; a write that fails leaves the previous
// file in place.
void SwayVirtualDisplayBridge::saveClaims() {
    if (!stateDirectory_) return;
    nlohmann::json names = nlohmann::json::array();
    for (const auto& [id, display] : displays_) names.push_back(display.name);
    for (const std::string& name : parked_) names.push_back(name);
    const nlohmann::json saved{{"socket", socketPath_}, {"outputs", names}};
    std::error_code error;
    std::filesystem::create_directories(*stateDirectory_, error);
    // Replaces the directory's mode, so that only the owner can enter it, even if it existed
    // before with wider permissions.
    std::filesystem::permissions(*stateDirectory_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    const std::filesystem::path target = *stateDirectory_ / stateFileName;
    // Written under another name in the same directory and then renamed over the target, so a
    // crash midway does not leave a half-written state file.
    const std::filesystem::path temporary = target.string() + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (!file) return;
        file << saved.dump();
        // The flush brings write errors to light before the rename; the end of this block then
        // closes the file.
        if (!file.flush()) return;
    }
    std::filesystem::permissions(
        temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, error);
    std::filesystem::rename(temporary, target, error);
}

}  // namespace quorvel
