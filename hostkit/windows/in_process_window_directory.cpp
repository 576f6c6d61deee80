#include "hostkit/windows/in_process_window_directory.hpp"

#include <algorithm>

namespace quorvel {

InProcessWindowDirectory::Window* InProcessWindowDirectory::find(std::uint32_t id) {
    for (Window& window : windows)
        if (window.id == id) return &window;
    return nullptr;
}

void InProcessWindowDirectory::userActivates(std::uint32_t id) {
    active = id;
    const Window* window = find(id);
    if (observer_ && window && window->process) observer_(*window->process);
}

std::vector<std::uint32_t> InProcessWindowDirectory::windowsTopFirst() {
    std::vector<std::uint32_t> ids;
    if (!reachable || !windowManager) return ids;
    for (const Window& window : windows) ids.push_back(window.id);
    return ids;
}

std::vector<std::uint32_t> InProcessWindowDirectory::clientList() {
    if (!reachable || !windowManager) return {};
    return clients.empty() ? windowsTopFirst() : clients;
}

std::optional<std::int32_t> InProcessWindowDirectory::processOf(std::uint32_t id) {
    applyDue();
    const Window* window = find(id);
    return window ? window->process : std::nullopt;
}

std::optional<WindowDirectory::Kind> InProcessWindowDirectory::kindOf(std::uint32_t id) {
    const Window* window = find(id);
    return window ? window->kind : std::nullopt;
}

std::optional<WindowFrame> InProcessWindowDirectory::frameOf(std::uint32_t id) {
    applyDue();
    const Window* window = find(id);
    return window ? window->frame : std::nullopt;
}

std::optional<WindowClass> InProcessWindowDirectory::classOf(std::uint32_t id) {
    const Window* window = find(id);
    return window ? window->windowClass : std::nullopt;
}

WindowStates InProcessWindowDirectory::statesOf(std::uint32_t id) {
    applyDue();
    const Window* window = find(id);
    return window ? window->states : WindowStates{};
}

std::vector<std::uint32_t> InProcessWindowDirectory::childrenOf(std::uint32_t id) {
    const Window* window = find(id);
    return window ? window->children : std::vector<std::uint32_t>{};
}

bool InProcessWindowDirectory::isClientWindow(std::uint32_t id) {
    const Window* window = find(id);
    return window && window->client;
}

bool InProcessWindowDirectory::isProcessAlive(std::int32_t processID) {
    return std::find(deadProcesses.begin(), deadProcesses.end(), processID) == deadProcesses.end();
}

void InProcessWindowDirectory::schedule(Window& window, std::function<void(Window&)> apply,
                                        std::chrono::milliseconds later) {
    if (window.answers.neverAnswers) return;
    changes_.push_back(
        Change{window.id,
               now() + static_cast<std::uint64_t>(
                           std::chrono::nanoseconds(window.answers.delay + later).count()),
               std::move(apply)});
}

void InProcessWindowDirectory::applyDue() {
    const std::uint64_t time = now();
    for (auto it = changes_.begin(); it != changes_.end();) {
        if (it->at > time) {
            ++it;
            continue;
        }
        Change change = std::move(*it);
        it = changes_.erase(it);
        if (Window* window = find(change.window)) change.apply(*window);
    }
}

std::optional<std::int32_t> InProcessWindowDirectory::resize(std::uint32_t id, std::uint32_t width,
                                                             std::uint32_t height) {
    requests.push_back("resize " + std::to_string(id) + " " + std::to_string(width) + "x" +
                       std::to_string(height));
    Window* window = find(id);
    if (window == nullptr || !window->frame) return 3;  // BadWindow
    if (window->answers.resizeError) return window->answers.resizeError;
    schedule(*window, [width, height](Window& target) {
        if (target.answers.keepsSize || !target.frame) return;
        target.frame->width = width;
        target.frame->height = height;
    });
    return std::nullopt;
}

std::optional<std::int32_t> InProcessWindowDirectory::move(std::uint32_t id, std::int32_t x,
                                                           std::int32_t y) {
    requests.push_back("move " + std::to_string(id) + " " + std::to_string(x) + "," +
                       std::to_string(y));
    Window* window = find(id);
    if (window == nullptr || !window->frame) return 3;
    if (window->answers.moveError) return window->answers.moveError;
    schedule(*window, [x, y](Window& target) {
        if (!target.frame) return;
        target.frame->x = x + static_cast<std::int32_t>(target.frame->left);
        target.frame->y = y + static_cast<std::int32_t>(target.frame->top);
    });
    if (window->answers.movesBack) {
        // As an X client does: it hears of the move, then asks to be put
        // back where it was.
        schedule(
            *window,
            [x = window->frame->x, y = window->frame->y](Window& target) {
                if (!target.frame) return;
                target.frame->x = x;
                target.frame->y = y;
            },
            std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::optional<std::int32_t> InProcessWindowDirectory::removeStates(std::uint32_t id,
                                                                   WindowStates states) {
    requests.push_back("unmaximize " + std::to_string(id));
    Window* window = find(id);
    if (window == nullptr) return 3;
    schedule(*window, [states](Window& target) {
        if (target.answers.keepsStates) return;
        if (states.maximized) target.states.maximized = false;
        if (states.fullscreen) target.states.fullscreen = false;
    });
    return std::nullopt;
}

void InProcessWindowDirectory::activate(std::uint32_t id) {
    requests.push_back("activate " + std::to_string(id));
    if (find(id)) active = id;
}

bool InProcessWindowDirectory::awaitChange(std::uint32_t id, std::uint64_t deadline) {
    std::optional<std::uint64_t> first;
    for (const Change& change : changes_) {
        if (change.window == id && (!first || change.at < *first)) first = change.at;
    }
    const bool answered = first && *first <= deadline;
    const std::uint64_t until = answered ? *first : deadline;
    if (clock_ && until > now()) clock_->advance(std::chrono::nanoseconds(until - now()));
    applyDue();
    return answered;
}

}  // namespace quorvel
