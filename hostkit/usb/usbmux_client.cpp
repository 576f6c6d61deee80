/*
 * Sends property-list requests to the USB multiplexing service and turns the replies into device
 * lists or open tunnels. Both public calls go through perform, which builds the message and starts
 * a Request on a fresh socket. The Request connects, writes, reads the header and then the body,
 * each step posted to the client's queue before the next begins. A shared one-shot completion
 * settles the race between reply, failure and timeout. The socket comes back along with the reply,
 * because a successful connect request turns that same socket into the tunnel.
 */
#include "hostkit/usb/usbmux_client.hpp"

#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <limits>
#include <type_traits>

#include "core/support/secure_random.hpp"
#include "hostkit/usb/timed_one_shot_completion.hpp"
#include "hostkit/usb/usbmux_wire.hpp"

namespace quorvel {

// The tunnel type its interface names without Asio's headers.
static_assert(std::is_same_v<USBMuxTunnel, asio::local::stream_protocol::socket>);

namespace {

using Reply = std::variant<PlistValue, USBMuxFailure>;

USBMuxFailure failure(USBMuxError error) {
    return USBMuxFailure{std::move(error)};
}

// Draws again in the unlikely case of zero, so that the tag in a request is non-zero.
std::uint32_t randomNonZeroTag() {
    std::uint32_t tag = 0;
    while (tag == 0) {
        fillSecureRandom(std::span(reinterpret_cast<std::uint8_t*>(&tag), sizeof tag));
    }
    return tag;
}

PlistValue::Dictionary commonEntries(const char* messageType) {
    return {
        {"BundleID", PlistValue{std::string("app.quorvel.host")}},
        {"ClientVersionString", PlistValue{std::string("Quorvel 0.1")}},
        {"MessageType", PlistValue{std::string(messageType)}},
        {"ProgName", PlistValue{std::string("Quorvel")}},
        {"kLibUSBMuxVersion", PlistValue{PlistValue::Integer{3}}},
    };
}

// The error_code overload reports failure instead of throwing, and closing a socket that is
// already closed does no harm. That matters because a timeout may have closed it before the reply
// handler does.
void closeQuietly(USBMuxTunnel& socket) {
    std::error_code ignored;
    socket.close(ignored);
}

}  // namespace

// One request on its own connection. Lives as long as an operation of its
// socket is pending; every socket operation is started and every completion
// examined on the client's queue.
class USBMuxClient::Request : public std::enable_shared_from_this<Request> {
public:
    // The queue and path are copied so that the steps need not go through the client, which is
    // held weakly.
    Request(const std::shared_ptr<USBMuxClient>& client, std::shared_ptr<USBMuxTunnel> socket,
            std::uint32_t tag, Bytes message, std::function<void(Reply)> replyHandler)
        : client_(client),
          queue_(client->queue_),
          socketPath_(client->socketPath_),
          socket_(std::move(socket)),
          tag_(tag),
          message_(std::move(message)) {
        // The cancel action stays stored after the result is delivered, so it holds the socket
        // weakly and does not prolong its life.
        std::weak_ptr<USBMuxTunnel> weakSocket = socket_;
        oneShot_ =
            std::make_shared<TimedOneShotCompletion<Reply>>(std::move(replyHandler), [weakSocket] {
                if (auto socket = weakSocket.lock()) closeQuietly(*socket);
            });
    }

    // Arms the timeout before posting the first step, so time spent waiting in the queue counts
    // towards the limit.
    void start(double timeoutSeconds) {
        oneShot_->arm(timeoutSeconds, *queue_,
                      [] { return Reply{failure(USBMuxError::requestTimedOut())}; });
        hop([](Request& self) { self.connect(); });
    }

private:
    using Step = void (Request::*)();

    // Runs `work` on the queue if the client still exists.
    void hop(std::function<void(Request&)> work) {
        // The posted task holds the request, which has no other owner between steps. If the client
        // is gone, the step is dropped and the chain ends there, so a caller that needs the result
        // must keep the client alive until then.
        queue_->post([self = shared_from_this(), work = std::move(work)] {
            if (self->client_.expired()) return;
            work(*self);
        });
    }

    // May be called after a result was already delivered: the one-shot then ignores the call, so
    // the steps need not check for a timeout before reporting.
    void finish(Reply reply, bool cancelResource) {
        oneShot_->finish(std::move(reply), cancelResource);
    }

    void finishWithSocketError(const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            // Our own cancellation, or one from outside: in both cases the
            // connection is already gone.
            finish(failure(USBMuxError::connectionFailed(std::string(kUSBMuxUnexpectedEndMessage))),
                   false);
            return;
        }
        // Other socket errors keep their original code, and the connection is closed because the
        // exchange cannot be resumed midway.
        finish(USBMuxFailure{error}, true);
    }

    void connect() {
        // After a timeout the socket is closed; connecting would reopen it.
        if (!oneShot_->isPending()) return;
        socket_->async_connect(asio::local::stream_protocol::endpoint(socketPath_),
                               [self = shared_from_this()](const std::error_code& error) {
                                   // Asio runs this handler on a thread serving the io_context;
                                   // the hop brings the outcome back to the queue, where the
                                   // request's state may be touched.
                                   self->hop([error](Request& r) { r.onConnected(error); });
                               });
    }

    void onConnected(const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            finishWithSocketError(error);
            return;
        }
        // A failed connect is reported as connectionFailed with the system's message, whereas
        // errors in later steps pass through as plain error codes.
        if (error) {
            finish(failure(USBMuxError::connectionFailed(error.message())), true);
            return;
        }
        // The timeout may have fired between the end of the connect and this step, in which case
        // the socket is closed and the result delivered.
        if (!oneShot_->isPending()) return;
        // The write does not copy the message, so it lives in a member and the handler's reference
        // keeps the request alive until the write ends.
        asio::async_write(*socket_, asio::buffer(message_),
                          [self = shared_from_this()](const std::error_code& error, std::size_t) {
                              self->hop([error](Request& r) { r.onSent(error); });
                          });
    }

    void onSent(const std::error_code& error) {
        if (error) {
            finishWithSocketError(error);
            return;
        }
        readExactly(USBMuxWire::headerLength, &Request::onHeader);
    }

    // Starts collecting exactly `wanted` bytes and runs `next` once they are in buffer_. The
    // progress lives in members, so one such read must end before another starts.
    void readExactly(std::size_t wanted, Step next) {
        buffer_.clear();
        wanted_ = wanted;
        next_ = next;
        receiveMore();
    }

    void receiveMore() {
        if (!oneShot_->isPending()) return;
        // Never more than what is still missing: the rest of the stream is not ours.
        chunk_.resize(std::min<std::size_t>(wanted_ - buffer_.size(), kReceiveChunk));
        // Each read is capped at 64 KiB and may return less. A body of 100000 bytes takes at least
        // two: up to 65536 bytes, then the remaining 34464.
        socket_->async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                self->hop([error, count](Request& r) { r.onReceived(error, count); });
            });
    }

    void onReceived(const std::error_code& error, std::size_t count) {
        const bool endOfStream = error == asio::error::eof;
        if (error && !endOfStream) {
            finishWithSocketError(error);
            return;
        }
        // Bytes are stored before the end of the stream is judged, so a reply whose last bytes
        // complete it is still accepted. Equality suffices below because a chunk is no larger than
        // what is missing.
        buffer_.insert(buffer_.end(), chunk_.begin(),
                       chunk_.begin() + static_cast<std::ptrdiff_t>(count));
        if (buffer_.size() == wanted_) {
            (this->*next_)();
            return;
        }
        // The peer closed the connection before the promised length arrived; a truncated reply is
        // not passed to the parser.
        if (endOfStream) {
            finish(failure(USBMuxError::invalidResponse()), true);
            return;
        }
        receiveMore();
    }

    void onHeader() {
        // The header is checked against this request's tag, so a reply to something else is
        // refused before its body is read.
        const auto header = decodeUSBMuxReplyHeader(buffer_, tag_);
        if (std::holds_alternative<USBMuxHeaderError>(header)) {
            finish(failure(USBMuxError::invalidResponse()), true);
            return;
        }
        const std::uint32_t bodyLength = std::get<std::uint32_t>(header);
        // With no body there is nothing to wait for. onBody then gets an empty buffer, which the
        // parser reports as an empty property list.
        if (bodyLength == 0) {
            buffer_.clear();
            onBody();
            return;
        }
        readExactly(bodyLength, &Request::onBody);
    }

    void onBody() {
        auto parsed = parsePropertyList(buffer_);
        // The parsed value owns its data, so the raw bytes can be dropped before the reply is
        // handed on.
        buffer_ = {};
        if (auto* error = std::get_if<PropertyListError>(&parsed)) {
            finish(USBMuxFailure{*error}, true);
            return;
        }
        auto& root = std::get<PlistValue>(parsed);
        if (root.dictionary() == nullptr) {
            finish(failure(USBMuxError::invalidResponse()), true);
            return;
        }
        // The socket is left open on success, since after a connect request it may now be the
        // tunnel. The handler given to perform decides whether to close it.
        finish(std::move(root), false);
    }

    static constexpr std::size_t kReceiveChunk = 64 * 1024;

    // Weak, so a request in flight does not keep its client alive.
    std::weak_ptr<USBMuxClient> client_;
    std::shared_ptr<TaskRunner> queue_;
    std::string socketPath_;
    std::shared_ptr<USBMuxTunnel> socket_;
    std::uint32_t tag_;
    Bytes message_;
    std::shared_ptr<TimedOneShotCompletion<Reply>> oneShot_;
    Bytes buffer_;
    Bytes chunk_;
    std::size_t wanted_ = 0;
    // The step to run when buffer_ reaches wanted_: onHeader first, then onBody.
    Step next_ = nullptr;
};

// The constructor is private, which rules out make_shared. Clients must be owned by a shared_ptr
// because perform calls shared_from_this.
std::shared_ptr<USBMuxClient> USBMuxClient::create(asio::io_context& context,
                                                   std::shared_ptr<TaskRunner> queue,
                                                   double requestTimeoutSeconds,
                                                   std::string socketPath) {
    return std::shared_ptr<USBMuxClient>(
        new USBMuxClient(context, std::move(queue), requestTimeoutSeconds, std::move(socketPath)));
}

// The context is kept by reference and must outlive the client. Replacing an unusable timeout
// matters because arm would otherwise set no timer, and a silent service would leave the request
// waiting.
USBMuxClient::USBMuxClient(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                           double requestTimeoutSeconds, std::string socketPath)
    : context_(context),
      queue_(std::move(queue)),
      requestTimeout_(std::isfinite(requestTimeoutSeconds) && requestTimeoutSeconds > 0
                          ? requestTimeoutSeconds
                          : defaultRequestTimeoutSeconds),
      socketPath_(std::move(socketPath)) {}

PlistValue USBMuxClient::listDevicesRequest() {
    return PlistValue{commonEntries("ListDevices")};
}

std::uint16_t USBMuxClient::wirePortNumber(std::uint16_t port) {
    // Swaps the two bytes; the cast drops the bits that the shift pushes above 16. Port 8080 is
    // 0x1F90 and becomes 0x901F, or 36895.
    return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

PlistValue USBMuxClient::connectRequest(std::uint32_t deviceID, std::uint16_t port) {
    auto entries = commonEntries("Connect");
    entries.emplace_back("DeviceID", PlistValue{PlistValue::Integer{deviceID}});
    entries.emplace_back("PortNumber", PlistValue{PlistValue::Integer{wirePortNumber(port)}});
    return PlistValue{std::move(entries)};
}

// A missing list or an entry that is not a dictionary fails the whole reply, while an entry
// lacking a usable field is just skipped. An empty list is a success with no devices.
std::variant<std::vector<USBMuxDevice>, USBMuxError> USBMuxClient::devicesFromReply(
    const PlistValue& reply) {
    const PlistValue* list = reply.find("DeviceList");
    if (list == nullptr || list->array() == nullptr) return USBMuxError::invalidResponse();
    std::vector<USBMuxDevice> devices;
    for (const auto& entry : *list->array()) {
        if (entry.dictionary() == nullptr) return USBMuxError::invalidResponse();
        const PlistValue* id = entry.find("DeviceID");
        const PlistValue* properties = entry.find("Properties");
        if (id == nullptr || id->integer() == nullptr || properties == nullptr ||
            properties->dictionary() == nullptr) {
            continue;
        }
        // An id beyond 32 bits is not a device number; truncating it could
        // name another attached device.
        if (id->integer()->value > std::numeric_limits<std::uint32_t>::max()) continue;
        const PlistValue* serial = properties->find("SerialNumber");
        const PlistValue* type = properties->find("ConnectionType");
        // Devices with another connection type are left out, so the result holds USB connections
        // alone.
        if (serial == nullptr || serial->string() == nullptr || type == nullptr ||
            type->string() == nullptr || *type->string() != "USB") {
            continue;
        }
        devices.push_back(USBMuxDevice{static_cast<std::uint32_t>(id->integer()->value),
                                       *serial->string(), *type->string()});
    }
    return devices;
}

std::uint64_t USBMuxClient::connectResultCode(const PlistValue& reply) {
    const PlistValue* number = reply.find("Number");
    // Only an integer is a result: a real such as 0.5 must not read as 0 and
    // hand over a socket that is no tunnel.
    if (number == nullptr || number->integer() == nullptr) return kUSBMuxMissingResultCode;
    return number->integer()->value;
}

// Completes with the reply or failure together with the socket, so the handler can keep or close
// it in either case. The two early exits come before a connection is opened.
void USBMuxClient::perform(PlistValue request,
                           std::function<void(Reply, std::shared_ptr<USBMuxTunnel>)> completion) {
    auto socket = std::make_shared<USBMuxTunnel>(context_);
    const std::uint32_t tag = randomNonZeroTag();
    auto body = serializePropertyList(request);
    if (!body) {
        completion(USBMuxFailure{PropertyListError{"cannot serialize the request"}}, socket);
        return;
    }
    if (body->size() > USBMuxWire::maximumBodyLength) {
        completion(failure(USBMuxError::invalidResponse()), socket);
        return;
    }
    const auto header = USBMuxWire::encodeHeader(static_cast<std::uint32_t>(body->size()), tag);
    // Header and body go into one buffer so that a single write sends both in order.
    Bytes message(header.begin(), header.end());
    appendBytes(message, asBytes(*body));
    auto request_ = std::make_shared<Request>(
        shared_from_this(), socket, tag, std::move(message),
        [socket, completion = std::move(completion)](Reply reply) mutable {
            completion(std::move(reply), socket);
        });
    // The local reference ends on return; from then on the posted step and later the pending
    // socket operation keep the request alive.
    request_->start(requestTimeout_);
}

void USBMuxClient::listDevices(std::function<void(USBMuxDeviceListResult)> completion) {
    perform(listDevicesRequest(), [completion = std::move(completion)](
                                      Reply reply, std::shared_ptr<USBMuxTunnel> socket) {
        // A device list needs nothing more from the connection, so it is closed before the reply
        // is examined, whatever the outcome.
        closeQuietly(*socket);
        if (auto* error = std::get_if<USBMuxFailure>(&reply)) {
            completion(std::move(*error));
            return;
        }
        auto devices = devicesFromReply(std::get<PlistValue>(reply));
        if (auto* error = std::get_if<USBMuxError>(&devices)) {
            completion(failure(std::move(*error)));
            return;
        }
        completion(std::move(std::get<std::vector<USBMuxDevice>>(devices)));
    });
}

void USBMuxClient::connect(const USBMuxDevice& device, std::uint16_t port,
                           std::function<void(USBMuxTunnelResult)> completion) {
    perform(
        connectRequest(device.deviceID, port),
        [completion = std::move(completion)](Reply reply, std::shared_ptr<USBMuxTunnel> socket) {
            if (auto* error = std::get_if<USBMuxFailure>(&reply)) {
                closeQuietly(*socket);
                completion(std::move(*error));
                return;
            }
            // A well-formed reply may still be a refusal. The socket becomes a tunnel only with
            // code 0; any other code closes it and is passed on in the error.
            const std::uint64_t code = connectResultCode(std::get<PlistValue>(reply));
            if (code != 0) {
                closeQuietly(*socket);
                completion(failure(USBMuxError::deviceRejected(code)));
                return;
            }
            // Moves the open socket into the result, so the caller owns the tunnel and the shared
            // object left behind no longer controls the connection.
            completion(USBMuxTunnel(std::move(*socket)));
        });
}

}  // namespace quorvel
