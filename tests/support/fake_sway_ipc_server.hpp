/*
 * Plays the server side of the i3-ipc protocol inside the test process. The constructor binds the
 * socket and starts a thread running acceptLoop(), which hands accepted connections to serve(): it
 * reads a header and payload, builds the reply under mutex_ and sends it with the lock released. A
 * run_command passes through answer() to command(), which edits outputs_ and then calls layOut(),
 * so a later get_outputs reports the new state. Tests set faults and read outputs_ and commands_
 * through with(), which takes the same lock.
 */
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

// A stand-in for sway's IPC socket in a temporary folder: it answers
// get_version, get_outputs and the run_command forms the host sends
// (create_output, output NAME ... with enable, dpms, mode, position, scale)
// over a list of outputs it keeps, like sway 1.7's headless backend. Faults:
// commands that report success and change nothing, refused commands, and any
// raw reply frame instead of the answer. Each connection is served on a
// thread of its own; the destructor ends them all.
class FakeSwayIpcServer {
public:
    struct Output {
        std::string name;
        bool active = true;
        int x = 0, y = 0;
        int pixelWidth = 1920, pixelHeight = 1080;
        double scale = 1;
        // Placed by a command; the others wlroots lays out right of them.
        bool pinned = false;
        // Logical size: pixels divided by scale, rounded to the nearest whole number by adding 0.5
        // before the cut. 1366 pixels at scale 1.5 give 910.67, so 911.
        int width() const { return static_cast<int>(pixelWidth / scale + 0.5); }
        int height() const { return static_cast<int>(pixelHeight / scale + 0.5); }
    };

    // Either raw bytes to send instead of the reply, or nothing to answer as
    // sway would.
    using Intercept =
        std::function<std::optional<std::string>(std::uint32_t type, const std::string& payload)>;

    FakeSwayIpcServer() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it
        // fails, path() stays empty and no thread starts.
        char pattern[] = "/tmp/quorvel-fake-sway-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        path_ = (directory_ / "sway-ipc.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            return;
        outputs_.push_back({"HEADLESS-1", true, 0, 0, 1920, 1080, 1});
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeSwayIpcServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown makes the blocked accept4 fail, which ends acceptLoop(). Once it is joined
        // nothing adds to connections_ or servers_, so the loops below see their final contents.
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
        }
        // Joined without the lock, since a serving thread may still need mutex_ to build its
        // reply. The descriptors are closed only afterwards, so none can be reused while a thread
        // still reads from it.
        for (std::thread& thread : servers_) thread.join();
        for (int connection : connections_) ::close(connection);
        ::close(listener_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    FakeSwayIpcServer(const FakeSwayIpcServer&) = delete;
    FakeSwayIpcServer& operator=(const FakeSwayIpcServer&) = delete;

    const std::string& path() const { return path_; }
    const std::filesystem::path& directory() const { return directory_; }

    // Every state change and read goes through these under the lock.
    template <class F>
    auto with(F&& f) {
        // The mutex is not recursive: `f` must not call with() again, and neither may intercept_,
        // which runs under the same lock. Plain auto returns by value, so the result is made
        // before the lock goes.
        std::lock_guard lock(mutex_);
        return f(*this);
    }

    std::vector<Output> outputs_;
    // Payloads of the run_command requests in order of arrival, refused ones included; a request
    // met by a raw reply is missing.
    std::vector<std::string> commands_;
    int minor_ = 7;
    bool configureWithoutEffect_ = false;
    bool keepScale_ = false;  // the commit fails on the scale alone
    bool refuseCommands_ = false;
    Intercept intercept_;
    // After a raw reply the connection ends, as when sway dies mid-reply.
    bool hangUpAfterIntercept_ = false;
    int created_ = 1;

    // Six magic bytes, the length and type as four bytes each in native order, then the payload:
    // two bytes of JSON make a 16-byte frame. Another magic, or a length unlike the payload's,
    // builds a broken frame for intercept_ to return.
    static std::string frame(std::uint32_t type, const std::string& payload,
                             std::string_view magic = "i3-ipc",
                             std::optional<std::uint32_t> length = std::nullopt) {
        std::string bytes(magic);
        const std::uint32_t size = length.value_or(static_cast<std::uint32_t>(payload.size()));
        bytes.append(reinterpret_cast<const char*>(&size), 4);
        bytes.append(reinterpret_cast<const char*>(&type), 4);
        return bytes + payload;
    }

private:
    void acceptLoop() {
        while (true) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            servers_.emplace_back([this, connection] { serve(connection); });
        }
    }

    // A stream socket may deliver a message in pieces, so this loops until `size` bytes are in.
    // End of stream or an error gives false; size 0, an empty payload, gives true without reading.
    static bool readAll(int fd, char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::read(fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void serve(int connection) {
        while (true) {
            char header[14];
            if (!readAll(connection, header, sizeof header)) return;
            std::uint32_t length = 0, type = 0;
            std::memcpy(&length, header + 6, 4);
            std::memcpy(&type, header + 10, 4);
            std::string payload(length, '\0');
            if (!readAll(connection, payload.data(), length)) return;
            std::string reply;
            bool hangUp = false;
            {
                std::lock_guard lock(mutex_);
                // A raw reply skips answer() altogether, so a command met by one is neither
                // recorded nor carried out.
                std::optional<std::string> raw =
                    intercept_ ? intercept_(type, payload) : std::nullopt;
                reply = raw ? *raw : frame(type, answer(type, payload).dump());
                hangUp = raw && hangUpAfterIntercept_;
            }
            // MSG_NOSIGNAL turns a write to a client that has gone into an error; without it
            // SIGPIPE would end the whole test process.
            if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
            if (hangUp) {
                ::shutdown(connection, SHUT_RDWR);
                return;
            }
        }
    }

    nlohmann::json answer(std::uint32_t type, const std::string& payload) {
        if (type == 7) return {{"major", 1}, {"minor", minor_}, {"patch", 0}};
        if (type == 3) {
            nlohmann::json list = nlohmann::json::array();
            for (const Output& output : outputs_) {
                // rect is in logical units and current_mode in pixels: 1920 x 1080 at scale 2 has
                // a rect of 960 x 540. An inactive output has no mode and reports scale -1.
                nlohmann::json entry{{"name", output.name},
                                     {"active", output.active},
                                     {"rect",
                                      {{"x", output.x},
                                       {"y", output.y},
                                       {"width", output.width()},
                                       {"height", output.height()}}},
                                     {"scale", output.active ? output.scale : -1.0}};
                if (output.active)
                    entry["current_mode"] = {{"width", output.pixelWidth},
                                             {"height", output.pixelHeight},
                                             {"refresh", 60000}};
                list.push_back(entry);
            }
            return list;
        }
        if (type == 0) {
            commands_.push_back(payload);
            const bool done = !refuseCommands_ && command(payload);
            nlohmann::json result{{"success", done}};
            if (!done) result["error"] = "refused";
            return nlohmann::json::array({result});
        }
        return {{"success", false}};
    }

    bool command(const std::string& text) {
        std::istringstream words(text);
        std::string verb;
        words >> verb;
        if (verb == "create_output") {
            int right = 0;
            for (const Output& output : outputs_)
                right = std::max(right, output.x + output.width());
            outputs_.push_back({"HEADLESS-" + std::to_string(++created_), true, right, 0});
            layOut();
            return true;
        }
        if (verb != "output") return false;
        std::string name;
        words >> name;
        Output* output = nullptr;
        for (Output& candidate : outputs_) {
            if (candidate.name == name) output = &candidate;
        }
        if (output == nullptr) return false;
        // Edits go to a copy, so a command refused at a later word leaves the output untouched,
        // even when earlier words were valid.
        Output changed = *output;
        std::string word;
        while (words >> word) {
            if (word == "enable") {
                changed.active = true;
            } else if (word == "dpms") {
                words >> word;
            } else if (word == "mode") {
                words >> word;
                const auto x = word.find('x');
                if (x == std::string::npos) return false;
                // stoi stops at the first non-digit, so a rate after the height is ignored:
                // 2560x1440@60Hz gives 2560 and 1440.
                changed.pixelWidth = std::stoi(word.substr(0, x));
                changed.pixelHeight = std::stoi(word.substr(x + 1));
            } else if (word == "position") {
                words >> changed.x >> changed.y;
                changed.pinned = true;
            } else if (word == "scale") {
                words >> changed.scale;
            } else {
                return false;
            }
        }
        // sway 1.7 answers success to a commit it could not make.
        if (keepScale_) changed.scale = output->scale;
        if (!configureWithoutEffect_) *output = changed;
        layOut();
        return true;
    }

    // wlroots' automatic layout: every output without a place goes right of
    // all placed ones, in order.
    void layOut() {
        // Starts from the right edge of the active pinned outputs, never below 0. One pinned at
        // 1920 with width 1280 puts the first unpinned one at 3200; with none pinned it goes to 0.
        int right = 0;
        for (const Output& output : outputs_) {
            if (output.pinned && output.active) right = std::max(right, output.x + output.width());
        }
        for (Output& output : outputs_) {
            // An inactive output keeps its old position and takes up no room in the row.
            if (output.pinned || !output.active) continue;
            output.x = right;
            output.y = 0;
            right += output.width();
        }
    }

    std::filesystem::path directory_;
    std::string path_;
    int listener_ = -1;
    std::mutex mutex_;
    std::thread acceptor_;
    std::vector<int> connections_;
    std::vector<std::thread> servers_;
};

}  // namespace quorvel::test
