// Encode and decode cost of the control messages that dominate the channel:
// pointer motion, receiver statistics, heartbeats and key-frame requests,
// through the general coder (a JSON document tree) and, for the messages it
// takes, side by side the tree-free coder of the frequent messages, with the
// heap allocations of each.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/counting_allocations.hpp"
#include "core/protocol/control_message.hpp"
#include "core/protocol/frequent_control_message_json.hpp"
#include "core/support/json_coding.hpp"

namespace {

using quorvel::ControlMessage;
using K = quorvel::ControlMessageKind;

// Measures how long one message takes to turn into JSON text and back, and how many heap
// allocations that costs. Four small makers each build a sample message, and four benchmark
// functions take a maker by pointer, so any message can be combined with any coder. Each function
// prepares its input first, then reads the process-wide allocation count, runs its loop and passes
// the earlier reading to countAllocations. That order keeps the setup out of the reported figure.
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

ControlMessage requestKeyFrame() {
    return ControlMessage::make<K::requestKeyFrame>(quorvel::DeviceID::random());
}

std::uint64_t allocations() {
    return quorvel::allocationCount.load(std::memory_order_relaxed);
}

// Call it after the loop, with a count read just before it: 3000 new allocations over 1000
// iterations give 3 per message. The count covers the whole process, so allocations on other
// threads would be included.
void countAllocations(benchmark::State& state, std::uint64_t since) {
    state.counters["allocs_per_msg"] =
        static_cast<double>(allocations() - since) / static_cast<double>(state.iterations());
}

void encode(benchmark::State& state, ControlMessage (*make)()) {
    const ControlMessage message = make();
    const auto since = allocations();
    for (auto _ : state) {
        // The string is created and destroyed in each iteration, so its own allocation belongs to
        // the cost, unlike in encodeFrequent.
        std::string text = quorvel::encodeJsonText(message);
        benchmark::DoNotOptimize(text);
    }
    countAllocations(state, since);
}

void decode(benchmark::State& state, ControlMessage (*make)()) {
    // Encoded once outside the loop; only parsing is timed, and the text's size serves for the
    // byte rate below.
    const std::string text = quorvel::encodeJsonText(make());
    const auto since = allocations();
    for (auto _ : state) {
        auto message = quorvel::decodeJsonText<ControlMessage>(text);
        benchmark::DoNotOptimize(message);
    }
    countAllocations(state, since);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Into a buffer kept from one message to the next, as a connection keeps its
// frame buffer.
void encodeFrequent(benchmark::State& state, ControlMessage (*make)()) {
    const ControlMessage message = make();
    quorvel::Bytes out;
    // The buffer is still empty when the count is read, so any growth it needs is counted and
    // spread over the iterations.
    const auto since = allocations();
    for (auto _ : state) {
        out.clear();
        if (!quorvel::FrequentControlMessageJson::write(message, out)) {
            state.SkipWithError("not a frequent message");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    countAllocations(state, since);
}

void decodeFrequent(benchmark::State& state, ControlMessage (*make)()) {
    // Uses the general coder's text, so both decoders are compared on the same form of input, and
    // read has to accept what that coder writes.
    const std::string text = quorvel::encodeJsonText(make());
    const auto since = allocations();
    for (auto _ : state) {
        auto message = quorvel::FrequentControlMessageJson::read(text);
        if (!message) {
            state.SkipWithError("not read");
            break;
        }
        benchmark::DoNotOptimize(message);
    }
    countAllocations(state, since);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Each message is registered with all four functions under one name, so the two coders can be
// compared line by line. A message added here must be one the frequent coder takes, or its two
// frequent runs report an error.
BENCHMARK_CAPTURE(encode, input_pointer_move, &pointerMove);
BENCHMARK_CAPTURE(decode, input_pointer_move, &pointerMove);
BENCHMARK_CAPTURE(encodeFrequent, input_pointer_move, &pointerMove);
BENCHMARK_CAPTURE(decodeFrequent, input_pointer_move, &pointerMove);
BENCHMARK_CAPTURE(encode, statistics, &statistics);
BENCHMARK_CAPTURE(decode, statistics, &statistics);
BENCHMARK_CAPTURE(encodeFrequent, statistics, &statistics);
BENCHMARK_CAPTURE(decodeFrequent, statistics, &statistics);
BENCHMARK_CAPTURE(encode, ping, &ping);
BENCHMARK_CAPTURE(decode, ping, &ping);
BENCHMARK_CAPTURE(encodeFrequent, ping, &ping);
BENCHMARK_CAPTURE(decodeFrequent, ping, &ping);
BENCHMARK_CAPTURE(encode, requestKeyFrame, &requestKeyFrame);
BENCHMARK_CAPTURE(decode, requestKeyFrame, &requestKeyFrame);
BENCHMARK_CAPTURE(encodeFrequent, requestKeyFrame, &requestKeyFrame);
BENCHMARK_CAPTURE(decodeFrequent, requestKeyFrame, &requestKeyFrame);

}  // namespace
