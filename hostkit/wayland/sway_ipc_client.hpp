#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// One connection to sway's IPC socket: frames of "i3-ipc", the payload's
// length and type as 32-bit numbers in the host's byte order, then a JSON
// payload. Each request blocks until its reply or the timeout; sway answers
// in order and sends nothing unasked, as the host subscribes to no events. A
// frame that breaks the protocol (another magic, a length past 16 MiB, the
// wrong type) or a timeout leaves the stream out of step, so it closes the
// connection; a reply whose JSON does not parse is refused alone. The
// owner's thread only (the display bridge's, the main actor).
class SwayIpcClient {
public:
    enum class MessageType : std::uint32_t {
        runCommand = 0,
        getOutputs = 3,
        getTree = 4,
        getVersion = 7
    };
    enum class Failure { notConnected, closed, timedOut, badMagic, tooLarge, wrongType, badJson };

    struct Reply {
        std::optional<nlohmann::json> json;  // absent on failure
        std::optional<Failure> failure;
        explicit operator bool() const { return json.has_value(); }
    };

    static constexpr std::string_view magic = "i3-ipc";
    static constexpr std::uint32_t maximumPayload = 16u * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    // Not connected when the socket does not answer within the timeout.
    explicit SwayIpcClient(const std::string& socketPath,
                           std::chrono::milliseconds timeout = defaultTimeout);
    ~SwayIpcClient();
    SwayIpcClient(const SwayIpcClient&) = delete;
    SwayIpcClient& operator=(const SwayIpcClient&) = delete;

    bool connected() const { return socket_.is_open(); }
    Reply request(MessageType type, std::string_view payload = {});

    // A run_command reply: every command of it succeeded.
    static bool commandsSucceeded(const Reply& reply);

private:
    // Runs the queued operations until they finish or the timeout; false
    // (and the connection closed) on a timeout.
    bool runUntilDone(const bool& done);
    void close();

    asio::io_context io_;
    asio::local::stream_protocol::socket socket_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quorvel
