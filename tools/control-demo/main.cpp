// Shows the control vocabulary end to end without a receiver: a handful of
// messages each encoded as its wire JSON, validated as the host would before
// acting on it, decoded back and compared.

#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/protocol/control_message.hpp"
#include "core/protocol/input_payload_validation.hpp"
#include "core/protocol/video_payload_validation.hpp"
#include "core/support/json_coding.hpp"

namespace {

using quorvel::ControlMessage;
using quorvel::DeviceID;
using K = quorvel::ControlMessageKind;

// The validate member must hold a callable even when there is nothing to check: calling an empty
// std::function throws std::bad_function_call, which main would count as a failure.
struct Sample {
    std::string title;
    ControlMessage message;
    std::function<void()> validate;  // the check the host runs on arrival
};

// The stream configuration sample is validated against these capabilities, so a change to the
// size, refresh rate or codec support here has to be weighed against the mode and codec that
// samples() asks for.
quorvel::ReceiverDescriptor sampleDescriptor(const DeviceID& receiver) {
    quorvel::ReceiverCapabilities capabilities;
    capabilities.platform = quorvel::DevicePlatform::iPadOS;
    capabilities.nativeWidth = 2732;
    capabilities.nativeHeight = 2048;
    capabilities.maximumRefreshRate = 120;
    capabilities.compatibilityTier = quorvel::ReceiverCompatibilityTier::current;
    capabilities.supportsHEVC = true;
    capabilities.supportsTouch = true;
    capabilities.remoteInputCapabilities = quorvel::RemoteInputCapabilities(63);
    // The Korean name, like the disconnect reason further down, takes text beyond ASCII through
    // the JSON round trip.
    return {receiver, "거실 iPad Pro", capabilities};
}

// One random receiver ID runs through the descriptor, stream, grant and input event, so that the
// checks comparing them agree. Being random, the IDs make the printed JSON differ from run to run.
std::vector<Sample> samples() {
    const DeviceID receiver = DeviceID::random();
    const auto descriptor = sampleDescriptor(receiver);
    const quorvel::Bytes token = quorvel::toBytes("0123456789abcdef");

    // The values are matched to fields by position, so swapping two of the plain numbers would
    // still compile.
    quorvel::StreamConfiguration stream{quorvel::Uuid::random(),
                                        receiver,
                                        quorvel::DisplayMode{2732, 2048, 2.0, 60},
                                        quorvel::VideoCodec::hevc,
                                        40000000,
                                        50000,
                                        token,
                                        quorvel::VideoColorMode::sdr};

    quorvel::RemoteInputGrant grant{quorvel::Uuid::random(), receiver, receiver,
                                    quorvel::RemoteInputCapabilities(6), 60000};
    // Carries the ID of the grant above and the same receiver, because the check is given the
    // envelope, the grant and the device together.
    quorvel::RemoteInputEnvelope move{
        grant.id, 1, receiver,
        quorvel::RemoteInputEvent{quorvel::RemoteInputEvent::PointerMove{receiver, 0.5, 0.25}},
        1000};

    // The checks capture copies, not references, since they run in main after these locals are
    // gone. Ping, pong and disconnect have no host check to show and get an empty lambda.
    return {
        {"receiver descriptor", ControlMessage::make<K::receiverDescriptor>(descriptor),
         [descriptor] { descriptor.validate(); }},
        {"stream configuration", ControlMessage::make<K::streamConfiguration>(stream),
         [stream, descriptor] { quorvel::validate(stream, descriptor.capabilities); }},
        {"input pointer move", ControlMessage::make<K::input>(move),
         [move, grant, receiver] { quorvel::validate(move, grant, receiver); }},
        {"ping", ControlMessage::make<K::ping>(std::uint64_t{1}, std::uint64_t{2000000000}), [] {}},
        {"pong", ControlMessage::make<K::pong>(std::uint64_t{1}, std::uint64_t{2000000000}), [] {}},
        {"disconnect",
         ControlMessage::make<K::disconnect>(std::string("사용자가 연결을 종료했습니다.")), [] {}},
    };
}

}  // namespace

int main() {
    int failures = 0;
    for (const auto& sample : samples()) {
        std::cout << "== " << sample.title << " (" << sample.message.caseKey() << ")\n";
        // The try block sits inside the loop so that one failing sample is counted and the rest
        // still run.
        try {
            // Encoded and printed before the check, so a refused message still shows its JSON.
            std::string wire = quorvel::encodeJsonText(sample.message);
            std::cout << "   wire (" << wire.size() << " bytes): " << wire << "\n";
            // A refusal arrives as an exception; returning normally is the pass.
            sample.validate();
            std::cout << "   check:    passed\n";
            auto decoded = quorvel::decodeJsonText<ControlMessage>(wire);
            bool same = decoded == sample.message;
            std::cout << "   decoded:  " << (same ? "equal to the original" : "DIFFERENT") << "\n";
            if (!same) ++failures;
        } catch (const std::exception& error) {
            std::cout << "   failed:   " << error.what() << "\n";
            ++failures;
        }
    }

    // What a malformed frame body looks like to the host.
    try {
        // Here the exception is the wanted result. The object has two top-level keys, ping and
        // pong, where a message has one, so a normal return counts as a failure.
        quorvel::decodeJsonText<ControlMessage>(
            R"({"ping":{"sequence":1,"sentNanoseconds":2},"pong":{}})");
        std::cout << "== two case keys: unexpectedly decoded\n";
        ++failures;
    } catch (const quorvel::JsonCodingError& error) {
        std::cout << "== two case keys: refused: " << error.what() << "\n";
    }
    // One failure of any kind is enough for a failing exit status, which lets a script use the
    // demo as a check.
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
