/*
 * Talks to sway over a local stream socket, making asynchronous asio operations look like blocking
 * calls. The constructor and each request queue operations on a private io_context and then run it
 * on the calling thread until a flag is set or the deadline passes. The handlers refer to locals
 * of the waiting call, so that call may not return while one is pending. Failures that leave the
 * stream's position uncertain close the socket, and later requests then report notConnected.
 */
#include "hostkit/wayland/sway_ipc_client.hpp"

#include <sys/un.h>

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <vector>

namespace quorvel {
namespace {

// The 6 bytes of the magic plus two 4-byte numbers: 14 bytes.
constexpr std::size_t kHeaderSize = SwayIpcClient::magic.size() + 8;

}  // namespace

SwayIpcClient::SwayIpcClient(const std::string& socketPath, std::chrono::milliseconds timeout)
    : socket_(io_), timeout_(timeout) {
    // A path too long for a socket address names no socket.
    if (socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un::sun_path)) return;
    bool done = false;
    asio::error_code result = asio::error::would_block;
    socket_.async_connect(asio::local::stream_protocol::endpoint(socketPath),
                          [&](const asio::error_code& error) {
                              result = error;
                              done = true;
                          });
    // async_connect opens the socket before it connects, so after a refusal connected() would
    // still be true without this close.
    if (!runUntilDone(done) || result) close();
}

SwayIpcClient::~SwayIpcClient() {
    close();
}

void SwayIpcClient::close() {
    asio::error_code ignored;
    socket_.close(ignored);
}

bool SwayIpcClient::runUntilDone(const bool& done) {
    // A context that ran out of work in an earlier call stays stopped, and would return at once
    // without running the new handlers.
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Runs at most one handler per turn, so the flag is checked between the steps of a
        // request. The deadline covers the whole chain, not each step.
        io_.run_one_until(deadline);
    }
    if (done) return true;
    // The pending operations end with operation_aborted; run them out so no
    // handler outlives the locals it refers to.
    close();
    io_.restart();
    io_.run();
    return false;
}

SwayIpcClient::Reply SwayIpcClient::request(MessageType type, std::string_view payload) {
    // The connection is kept only where the stream is still in step: before anything was sent, or
    // after a whole reply was read.
    auto fail = [this](Failure failure, bool keepConnection = false) {
        if (!keepConnection) close();
        return Reply{std::nullopt, failure};
    };
    if (!connected()) return fail(Failure::notConnected);
    if (payload.size() > maximumPayload) return fail(Failure::tooLarge, true);

    // With a 4-byte payload the frame is 18 bytes: magic at 0, length 4 at offset 6, type at 10,
    // payload from 14. The buffer must live until the write ends, as asio does not copy it.
    std::vector<char> frame(kHeaderSize + payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    const auto code = static_cast<std::uint32_t>(type);
    std::memcpy(frame.data(), magic.data(), magic.size());
    std::memcpy(frame.data() + magic.size(), &length, 4);
    std::memcpy(frame.data() + magic.size() + 4, &code, 4);
    std::copy(payload.begin(), payload.end(), frame.begin() + kHeaderSize);

    std::array<char, kHeaderSize> header{};
    std::vector<char> body;
    std::optional<Failure> failure;
    bool done = false;
    auto finish = [&](std::optional<Failure> result) {
        failure = result;
        done = true;
    };
    // Write, header and body are chained, each step started by the handler before it, and every
    // path ends in one finish.
    asio::async_write(
        socket_, asio::buffer(frame), [&](const asio::error_code& error, std::size_t) {
            if (error) return finish(Failure::closed);
            asio::async_read(
                socket_, asio::buffer(header), [&](const asio::error_code& readError, std::size_t) {
                    if (readError) return finish(Failure::closed);
                    if (std::memcmp(header.data(), magic.data(), magic.size()) != 0)
                        return finish(Failure::badMagic);
                    std::uint32_t replyLength = 0, replyType = 0;
                    std::memcpy(&replyLength, header.data() + magic.size(), 4);
                    std::memcpy(&replyType, header.data() + magic.size() + 4, 4);
                    // Checked before anything is allocated for it.
                    if (replyLength > maximumPayload) return finish(Failure::tooLarge);
                    if (replyType != code) return finish(Failure::wrongType);
                    // A length of 0 leaves the body empty, which then fails to parse and gives
                    // badJson with the connection kept.
                    body.resize(replyLength);
                    asio::async_read(
                        socket_, asio::buffer(body),
                        [&](const asio::error_code& bodyError, std::size_t) {
                            finish(bodyError ? std::optional(Failure::closed) : std::nullopt);
                        });
                });
        });
    // Tested before failure, because the aborted handlers have by then set it to closed.
    if (!runUntilDone(done)) return fail(Failure::timedOut);
    if (failure) return fail(*failure);
    // The last argument turns exceptions off; bad input gives a discarded value instead.
    nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded()) return fail(Failure::badJson, true);
    return Reply{std::move(json), std::nullopt};
}

bool SwayIpcClient::commandsSucceeded(const Reply& reply) {
    // An empty array counts as failure, since it confirms no command.
    if (!reply.json || !reply.json->is_array() || reply.json->empty()) return false;
    for (const nlohmann::json& result : *reply.json) {
        if (!result.is_object()) return false;
        auto success = result.find("success");
        // Only a JSON boolean true passes; a missing key, the number 1 or the string "true" does
        // not.
        if (success == result.end() || !success->is_boolean() || !success->get<bool>())
            return false;
    }
    return true;
}

}  // namespace quorvel
