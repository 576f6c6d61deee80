/*
 * Answers window queries from sway's tree, read over its IPC socket as JSON and flattened into a
 * map by id. tree() connects when needed, reuses a fresh snapshot and finds the origin that
 * frameOf() subtracts and move() adds back. Commands go through run(), which drops the snapshot so
 * the next query reads anew. Changes are found by looking again: awaitChange() rereads the tree,
 * and a watcher thread with a connection of its own tells activations. Snapshot and client have no
 * lock, so everything but the watcher belongs on one thread.
 */
#include "hostkit/windows/sway_window_directory.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "hostkit/wayland/sway_ipc_client.hpp"

namespace quorvel {
namespace {

using Type = SwayIpcClient::MessageType;
// Queries in quick succession, such as frameOf() and then classOf(), share one read and so
// describe the same moment.
constexpr std::chrono::milliseconds kTreeAge{20};
constexpr std::chrono::milliseconds kChangeLook{20};
constexpr std::chrono::milliseconds kActivationLook{100};
// Counted from the last attempt, whether it worked or not.
constexpr std::chrono::seconds kReconnectSpacing{1};
// A tree deeper than any desktop is someone's noise.
constexpr int kMaximumDepth = 64;
// Together with the depth this bounds what one reply can cost; windowsTopFirst() and clientList()
// use it as their limit too.
constexpr std::size_t kMaximumNodes = 16384;

// Missing keys and values that are not integers, 1.5 for example, give 0. Larger numbers are held
// to the range: 3,000,000,000 becomes 2,147,483,647 instead of wrapping to a negative one.
std::int32_t int32Of(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return 0;
    const auto value = found->get<std::int64_t>();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::string stringOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Without the key the outputs keep the values they had. Negative sizes become 0, so a check for a
// width above 0 is enough to rule out an unusable rectangle.
void rectangle(const nlohmann::json& node, const char* key, std::int32_t& x, std::int32_t& y,
               std::int32_t& width, std::int32_t& height) {
    auto found = node.find(key);
    if (found == node.end() || !found->is_object()) return;
    x = int32Of(*found, "x");
    y = int32Of(*found, "y");
    width = std::max(int32Of(*found, "width"), 0);
    height = std::max(int32Of(*found, "height"), 0);
}

// Every node of the JSON tree into `tree`, the output it lies on noted.
void collect(const nlohmann::json& json, std::uint32_t output, int depth,
             SwayWindowDirectory::Tree& tree, bool floating) {
    // Past a limit only this branch is left out; what was collected before stays.
    if (!json.is_object() || depth > kMaximumDepth || tree.nodes.size() >= kMaximumNodes) return;
    const std::int32_t id = int32Of(json, "id");
    // A node without a positive id is skipped with all below it. That leaves 0 free to mean
    // "none", as readTree() takes it for the root.
    if (id <= 0) return;
    SwayWindowDirectory::Node node;
    node.id = static_cast<std::uint32_t>(id);
    node.type = stringOf(json, "type");
    node.name = stringOf(json, "name");
    node.pid = int32Of(json, "pid");
    auto focused = json.find("focused");
    node.focused = focused != json.end() && focused->is_boolean() && focused->get<bool>();
    // The flag comes from the parent's list and covers direct children only; nodes further down a
    // floating container are judged by the list they are in themselves.
    node.floating = floating || node.type == "floating_con";
    node.fullscreen = int32Of(json, "fullscreen_mode") != 0;
    rectangle(json, "rect", node.x, node.y, node.width, node.height);
    rectangle(json, "window_rect", node.windowX, node.windowY, node.windowWidth, node.windowHeight);
    node.appID = stringOf(json, "app_id");
    if (auto properties = json.find("window_properties");
        properties != json.end() && properties->is_object()) {
        node.instance = stringOf(*properties, "instance");
        node.className = stringOf(*properties, "class");
    }
    // Passed by value, so the output holds for this node and all below it and does not leak to its
    // siblings. Nodes above every output keep 0.
    if (node.type == "output") output = node.id;
    node.output = output;
    if (auto focus = json.find("focus"); focus != json.end() && focus->is_array()) {
        for (const auto& entry : *focus) {
            if (entry.is_number_integer() && entry.get<std::int64_t>() > 0)
                node.focus.push_back(static_cast<std::uint32_t>(entry.get<std::int64_t>()));
        }
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        auto children = json.find(key);
        if (children == json.end() || !children->is_array()) continue;
        for (const auto& child : *children) {
            const std::int32_t childID = int32Of(child, "id");
            // Noted even when collect() then turns the child down, so an id listed here may be
            // absent from the map; the walks look each one up and skip those they miss.
            if (childID > 0) node.children.push_back(static_cast<std::uint32_t>(childID));
            collect(child, output, depth + 1, tree, std::string_view(key) == "floating_nodes");
        }
    }
    // Read before the node is moved into the map on the next line. If an id turns up twice, the
    // node stored last replaces the other.
    if (node.type == "root") tree.root = node.id;
    tree.nodes[node.id] = std::move(node);
}

}  // namespace

// Does not connect; the first query or command does. A clock passed in has to outlive the
// directory.
SwayWindowDirectory::SwayWindowDirectory(std::string socketPath,
                                         std::function<std::string()> mainOutput,
                                         const Clock* clock)
    : socketPath_(std::move(socketPath)),
      mainOutput_(std::move(mainOutput)),
      clock_(clock ? *clock : systemClock_) {}

SwayWindowDirectory::~SwayWindowDirectory() {
    // Set before the join, or the watcher would never leave its loop. The join then waits for one
    // short nap, or for a request already under way.
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
}

// While sway is away, an attempt is made at most once a second and calls in between fail at once,
// so a run of queries does not pay for a connection attempt each. If the connection breaks 0.4 s
// after it was made, the next attempt comes 0.6 s later.
bool SwayWindowDirectory::connect() {
    if (client_ && client_->connected()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (lastConnect_ && now - *lastConnect_ < kReconnectSpacing) return false;
    lastConnect_ = now;
    client_ = std::make_unique<SwayIpcClient>(socketPath_, kReplyWait);
    return client_->connected();
}

bool SwayWindowDirectory::isReachable() {
    return connect();
}

// Works only on the client it is given and a local tree, which lets the watcher call it on its own
// thread beside tree().
std::optional<SwayWindowDirectory::Tree> SwayWindowDirectory::readTree(SwayIpcClient& client) {
    SwayIpcClient::Reply reply = client.request(Type::getTree);
    if (!reply) return std::nullopt;
    Tree tree;
    collect(*reply.json, 0, 0, tree, false);
    if (tree.root == 0) return std::nullopt;
    return tree;
}

// The pointer, and any node reached through it, holds until the next tree() that reads anew or the
// next run(); callers that need a value beyond that copy it first.
const SwayWindowDirectory::Tree* SwayWindowDirectory::tree() {
    const auto now = std::chrono::steady_clock::now();
    if (tree_ && now - readAt_ < kTreeAge) return &*tree_;
    // Without a connection the last snapshot, however old, is still served. A failed read over a
    // live connection gives nothing instead.
    if (!connect()) return tree_ ? &*tree_ : nullptr;
    std::optional<Tree> fresh = readTree(*client_);
    if (!fresh) return nullptr;
    // The main output's corner is where the host's points begin.
    const std::string main = mainOutput_ ? mainOutput_() : std::string();
    const Node* origin = nullptr;
    // The output named as the main one wins at once. Otherwise the leftmost is taken, and the
    // topmost among equals: of (0, 300), (1920, 0) and (0, 0) it is (0, 0). "__i3" is sway's
    // internal output for the scratchpad and no place on a screen.
    for (const auto& [id, node] : fresh->nodes) {
        if (node.type != "output" || node.name == "__i3" || node.width <= 0) continue;
        if (!main.empty() && node.name == main) {
            origin = &node;
            break;
        }
        if (!origin || std::pair(node.x, node.y) < std::pair(origin->x, origin->y)) origin = &node;
    }
    // With the main output at (1920, 0), a point at 2000 in sway's layout is 80 for the host.
    // Without a usable output the origin keeps its default.
    if (origin) {
        fresh->originX = origin->x;
        fresh->originY = origin->y;
    }
    tree_ = std::move(fresh);
    readAt_ = now;
    return &*tree_;
}

// Gives nothing for an unknown id as well as for containers, workspaces and outputs. A node
// returned means tree_ is filled, which is why frameOf() and move() can dereference it directly
// afterwards.
const SwayWindowDirectory::Node* SwayWindowDirectory::view(std::uint32_t window) {
    const Tree* current = tree();
    if (!current) return nullptr;
    auto found = current->nodes.find(window);
    return found != current->nodes.end() && found->second.view() ? &found->second : nullptr;
}

// Nothing returned means success. The snapshot goes even when the command failed, so nodes
// obtained before the call must not be used after it.
std::optional<std::int32_t> SwayWindowDirectory::run(const std::string& command) {
    if (!connect()) return commandRefused;
    SwayIpcClient::Reply reply = client_->request(Type::runCommand, command);
    // What the command changed shows in the next read.
    tree_.reset();
    return SwayIpcClient::commandsSucceeded(reply) ? std::nullopt
                                                   : std::optional<std::int32_t>(commandRefused);
}

std::vector<std::uint32_t> SwayWindowDirectory::windowsTopFirst() {
    std::vector<std::uint32_t> windows;
    const Tree* current = tree();
    if (!current) return windows;
    // Down the focus lists: the most recently focused first at each level.
    std::vector<std::uint32_t> pending{current->root};
    // Each id is visited once, so focus and child lists that name the same node, or lead back to
    // one, neither repeat a window nor keep the walk going.
    std::vector<std::uint32_t> seen;
    while (!pending.empty() && seen.size() < kMaximumNodes) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        auto found = current->nodes.find(id);
        if (found == current->nodes.end()) continue;
        const Node& node = found->second;
        if (node.view()) windows.push_back(id);
        // The focus list leads, and children it does not name follow in tree order. With focus 7
        // and children 5, 7, 6 the order is 7, 5, 6; pushed from the end, 7 is popped first and
        // everything below it comes before 5.
        std::vector<std::uint32_t> order = node.focus;
        for (std::uint32_t child : node.children) {
            if (std::find(order.begin(), order.end(), child) == order.end()) order.push_back(child);
        }
        for (auto child = order.rbegin(); child != order.rend(); ++child) pending.push_back(*child);
    }
    return windows;
}

std::vector<std::uint32_t> SwayWindowDirectory::clientList() {
    std::vector<std::uint32_t> windows;
    const Tree* current = tree();
    if (!current) return windows;
    // The same walk by child lists alone, so the order does not change with the focus. Tiled
    // children come before floating ones, because collect() appends them that way.
    std::vector<std::uint32_t> pending{current->root};
    while (!pending.empty() && windows.size() < kMaximumNodes) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        auto found = current->nodes.find(id);
        if (found == current->nodes.end()) continue;
        if (found->second.view()) windows.push_back(id);
        const auto& children = found->second.children;
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(*child);
    }
    return windows;
}

std::optional<std::int32_t> SwayWindowDirectory::processOf(std::uint32_t window) {
    const Node* node = view(window);
    if (!node) return std::nullopt;
    return node->pid;
}

std::optional<WindowDirectory::Kind> SwayWindowDirectory::kindOf(std::uint32_t window) {
    if (!view(window)) return std::nullopt;
    return Kind::plain;
}

std::optional<std::uint32_t> SwayWindowDirectory::activeWindow() {
    const Tree* current = tree();
    if (!current) return std::nullopt;
    for (const auto& [id, node] : current->nodes) {
        // The focused node may be something other than a window, an empty workspace for instance;
        // then no window is active.
        if (node.focused && node.view()) return id;
    }
    return std::nullopt;
}

// The frame describes the client's area, with the decoration around it given as extents.
// window_rect is relative to rect: with rect at x 1920 and 800 wide, window_rect at x 2 and 796
// wide and the origin at 1920, x is 2, left is 2 and right is 800 - 2 - 796 = 2. The extents are
// held at 0 because a negative difference would become a huge unsigned number.
std::optional<WindowFrame> SwayWindowDirectory::frameOf(std::uint32_t window) {
    const Node* node = view(window);
    if (!node || node->windowWidth <= 0 || node->windowHeight <= 0) return std::nullopt;
    const Tree& current = *tree_;
    WindowFrame frame;
    frame.x = node->x + node->windowX - current.originX;
    frame.y = node->y + node->windowY - current.originY;
    frame.width = static_cast<std::uint32_t>(node->windowWidth);
    frame.height = static_cast<std::uint32_t>(node->windowHeight);
    frame.left = static_cast<std::uint32_t>(std::max(node->windowX, 0));
    frame.top = static_cast<std::uint32_t>(std::max(node->windowY, 0));
    frame.right =
        static_cast<std::uint32_t>(std::max(node->width - node->windowX - node->windowWidth, 0));
    frame.bottom =
        static_cast<std::uint32_t>(std::max(node->height - node->windowY - node->windowHeight, 0));
    return frame;
}

std::optional<WindowClass> SwayWindowDirectory::classOf(std::uint32_t window) {
    const Node* node = view(window);
    if (!node) return std::nullopt;
    // Native Wayland windows have one application id, used for both parts; X11 windows bring an
    // instance and a class instead, of which one may be empty.
    if (!node->appID.empty()) return WindowClass{node->appID, node->appID};
    if (node->instance.empty() && node->className.empty()) return std::nullopt;
    return WindowClass{node->instance, node->className};
}

WindowStates SwayWindowDirectory::statesOf(std::uint32_t window) {
    const Node* node = view(window);
    // No maximized state is read from sway's tree, so it is reported as false; an unknown window
    // has neither state.
    return WindowStates{false, node && node->fullscreen};
}

std::optional<std::uint32_t> SwayWindowDirectory::rootWindow() {
    const Tree* current = tree();
    if (!current) return std::nullopt;
    return current->root;
}

std::vector<std::uint32_t> SwayWindowDirectory::childrenOf(std::uint32_t window) {
    const Tree* current = tree();
    if (!current) return {};
    auto found = current->nodes.find(window);
    return found == current->nodes.end() ? std::vector<std::uint32_t>{} : found->second.children;
}

bool SwayWindowDirectory::isClientWindow(std::uint32_t window) {
    return view(window) != nullptr;
}

bool SwayWindowDirectory::isProcessAlive(std::int32_t processID) {
    // Signal 0 only tests for existence, and EPERM proves the process is there. Numbers below 1
    // address process groups and never count as alive.
    return processID > 0 && (::kill(processID, 0) == 0 || errno == EPERM);
}

std::optional<std::int32_t> SwayWindowDirectory::resize(std::uint32_t window, std::uint32_t width,
                                                        std::uint32_t height) {
    const Node* node = view(window);
    if (!node) return commandRefused;
    // A tiled window is as large as its place in the layout.
    if (!node->floating) return std::nullopt;
    // For window 7 this sends "[con_id=7] resize set width 640 px height 480 px"; the selector
    // makes the command act on that window rather than the focused one.
    return run("[con_id=" + std::to_string(window) + "] resize set width " + std::to_string(width) +
               " px height " + std::to_string(height) + " px");
}

std::optional<std::int32_t> SwayWindowDirectory::move(std::uint32_t window, std::int32_t x,
                                                      std::int32_t y) {
    const Node* node = view(window);
    if (!node) return commandRefused;
    const Tree& current = *tree_;
    // Undoes the shift of frameOf(): with the origin at 1920, the host's 80 is 2000 in sway's
    // layout. Done in 64 bits so that the sum cannot overflow.
    const std::int64_t absoluteX = std::int64_t{x} + current.originX;
    const std::int64_t absoluteY = std::int64_t{y} + current.originY;
    const Node* target = nullptr;
    for (const auto& [id, candidate] : current.nodes) {
        if (candidate.type != "output" || candidate.name == "__i3") continue;
        // Left and top edges belong to an output, right and bottom ones do not: with two outputs
        // 1920 wide side by side, x 1920 lies on the second only.
        if (absoluteX >= candidate.x && absoluteX < std::int64_t{candidate.x} + candidate.width &&
            absoluteY >= candidate.y && absoluteY < std::int64_t{candidate.y} + candidate.height) {
            target = &candidate;
            break;
        }
    }
    if (!target) return commandRefused;
    const std::string selector = "[con_id=" + std::to_string(window) + "] ";
    // Copied now because run() drops the snapshot, after which node, target and current point at
    // nothing. The target's name is still read in time, as the command is put together before
    // run() starts.
    const std::uint32_t from = node->output;
    const bool floating = node->floating;
    // Names come from sway itself; quoted all the same.
    if (target->id != from) {
        if (auto refused = run(selector + "move container to output \"" + target->name + "\""))
            return refused;
    }
    // A tiled window's place within the output is the layout's to decide, so changing the output
    // is all that is done for it.
    if (!floating) return std::nullopt;
    return run(selector + "move absolute position " + std::to_string(absoluteX) + " " +
               std::to_string(absoluteY));
}

std::optional<std::int32_t> SwayWindowDirectory::removeStates(std::uint32_t window,
                                                              WindowStates states) {
    // A request to remove only the maximized state counts as done, without a command.
    if (!states.fullscreen) return std::nullopt;
    return run("[con_id=" + std::to_string(window) + "] fullscreen disable");
}

void SwayWindowDirectory::activate(std::uint32_t window) {
    // A refusal is not reported, but run() drops the snapshot either way, so the next
    // activeWindow() asks sway again.
    run("[con_id=" + std::to_string(window) + "] focus");
}

bool SwayWindowDirectory::awaitChange(std::uint32_t window, std::uint64_t deadlineNanoseconds) {
    // A copy, since the snapshot it comes from is dropped on each turn. A window that closes
    // compares as nothing and ends the wait with true.
    std::optional<Node> before;
    if (const Node* node = view(window)) before = *node;
    for (;;) {
        const std::uint64_t now = clock_.uptimeNanoseconds();
        if (now >= deadlineNanoseconds) return false;
        // Never sleeps past the deadline: with 5 ms left the nap is 5 ms, not 20. The tree is
        // looked at once more after that last nap before the wait gives up.
        const auto wait = std::min<std::uint64_t>(
            deadlineNanoseconds - now,
            static_cast<std::uint64_t>(std::chrono::nanoseconds(kChangeLook).count()));
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        tree_.reset();
        std::optional<Node> after;
        if (const Node* node = view(window)) after = *node;
        if (after != before) return true;
    }
}

void SwayWindowDirectory::observeActivations(std::function<void(std::int32_t)> observer) {
    {
        // Stored before the watcher can start, and in a scope of its own so the lock is free again
        // by then. Later calls only exchange the observer; the thread is started once, and an
        // empty observer leaves it running without telling anyone.
        std::lock_guard lock(observerLock_);
        observer_ = std::move(observer);
    }
    if (!watcher_.joinable()) watcher_ = std::thread([this] { watchActivations(); });
}

void SwayWindowDirectory::watchActivations() {
    // sway tells of focus changes only to subscribers: a connection of its
    // own looks at the tree instead, a few times a second.
    std::unique_ptr<SwayIpcClient> client;
    // The process last seen focused. The first one found is told as an activation, while a switch
    // between two windows of the same process is not.
    std::int32_t last = 0;
    while (!stopping_) {
        if (!client || !client->connected())
            client = std::make_unique<SwayIpcClient>(socketPath_, kReplyWait);
        if (client->connected()) {
            if (std::optional<Tree> current = readTree(*client)) {
                std::int32_t focused = 0;
                for (const auto& [id, node] : current->nodes) {
                    if (node.focused && node.view()) focused = node.pid;
                }
                if (focused > 0 && focused != last) {
                    // Held during the call, which runs on the watcher's thread: once
                    // observeActivations() returns, the former observer is no longer running, and
                    // an observer must not call that method itself.
                    std::lock_guard lock(observerLock_);
                    if (observer_) observer_(focused);
                }
                // Kept when no window is focused, so coming back to the same process after an
                // empty workspace is not told again. It also moves on without an observer.
                if (focused > 0) last = focused;
            }
        }
        // The pause between looks is cut into ten slices of 10 ms, so the destructor does not have
        // to wait out the whole 100 ms.
        for (int slice = 0; slice < 10 && !stopping_; ++slice)
            std::this_thread::sleep_for(kActivationLook / 10);
    }
}

}  // namespace quorvel
