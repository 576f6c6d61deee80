// Encode and decode cost of the control messages that dominate the channel:
// pointer motion, receiver statistics and heartbeats.

#include <benchmark/benchmark.h>

#include <string>

#include "core/protocol/control_message.hpp"
#include "core/support/json_coding.hpp"

namespace {

using quorvel::ControlMessage;
using K = quorvel::ControlMessageKind;

ControlMessage pointerMove() {
    auto receiver = quorvel::DeviceID::random();
    return ControlMessage::make<K::input>(quorvel::RemoteInputEnvelope{
        quorvel::Uuid::random(), 1042, receiver,
        quorvel::RemoteInputEvent{quorvel::RemoteInputEvent::PointerMove{receiver, 0.4321, 0.8765}},
        1234567890123});
}

ControlMessage statistics() {
    return ControlMessage::make<K::statistics>(
        quorvel::ReceiverStatistics{12.75, 3, 1, 5400, 4.5, 2, {}});
}

ControlMessage ping() {
    return ControlMessage::make<K::ping>(std::uint64_t{981}, std::uint64_t{1234567890123});
}

void encode(benchmark::State& state, ControlMessage (*make)()) {
    const ControlMessage message = make();
    for (auto _ : state) {
        std::string text = quorvel::encodeJsonText(message);
        benchmark::DoNotOptimize(text);
    }
}

void decode(benchmark::State& state, ControlMessage (*make)()) {
    const std::string text = quorvel::encodeJsonText(make());
    for (auto _ : state) {
        auto message = quorvel::decodeJsonText<ControlMessage>(text);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(encode, input_pointer_move, &pointerMove);
BENCHMARK_CAPTURE(decode, input_pointer_move, &pointerMove);
BENCHMARK_CAPTURE(encode, statistics, &statistics);
BENCHMARK_CAPTURE(decode, statistics, &statistics);
BENCHMARK_CAPTURE(encode, ping, &ping);
BENCHMARK_CAPTURE(decode, ping, &ping);

}  // namespace
