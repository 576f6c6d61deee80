/*
 * Times two parts of the surround code: building a plan for four speakers, and deriving one
 * surround channel from a stereo block. The plan benchmark builds its synthetic inputs once,
 * before the timed loop, so only the planning call is measured. The two upmix benchmarks run on
 * the same block, layout and role, so the gap between their item rates is the cost of calling the
 * matrix for each frame. Inputs are computed from fixed formulas, which makes runs repeatable.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "core/surround/distributed_stereo_calibrator.hpp"
#include "core/surround/surround_stereo_upmix_matrix.hpp"

namespace quorvel {
namespace {

// The family byte keeps kinds of ID apart: 1 for the context, 2 for speakers, 3 for the listener,
// 4 for measurements. The same pair yields the same ID again, which lets separate records refer to
// each other.
Uuid numbered(std::uint8_t family, std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = family;
    bytes[15] = n;
    return Uuid{bytes};
}

// Four speakers measured four times each at the listening position, 16 bands
// per measurement.
struct CalibrationInputs {
    DistributedStereoCalibrationContext context{
        numbered(1, 1), numbered(1, 2), numbered(1, 3), numbered(1, 4), 1'000, 2'000, {}, {}};
    std::vector<DistributedAudioEndpointTiming> timings;
    std::vector<RoomAcousticMeasurement> measurements;

    CalibrationInputs() {
        const DeviceID listener{numbered(3, 1)};
        for (std::uint8_t speaker = 1; speaker <= 4; ++speaker) {
            const DeviceID id{numbered(2, speaker)};
            context.orderedSpeakerIDs.push_back(id);
            context.outputSnapshots.push_back(
                {id, AcousticAudioRouteKind::builtIn, Bytes{1, 2}, 48'000, 2, 10, 0.5});
            timings.push_back({id, AcousticAudioRouteKind::builtIn, 2.0 + speaker, 5, 20, 0.95});
            for (std::uint8_t take = 0; take < 4; ++take) {
                // The first two IDs repeat the context's second and third. The third stays unique
                // because take is below 8: speaker 1 gets 8 to 11, speaker 4 gets 32 to 35.
                RoomAcousticMeasurement m{
                    numbered(1, 2),
                    numbered(1, 3),
                    numbered(4, static_cast<std::uint8_t>(speaker * 8 + take)),
                    id,
                    listener,
                    RoomAcousticReferenceKind::listeningPosition,
                    1,
                    3.0 + take,
                    -30.0 - speaker,
                    -70,
                    12,
                    0.3,
                    {},
                    0.9};
                // Bands sit at 100 to 1,600 in steps of 100, with levels from -4 to 4. For speaker
                // 1, take 0, band 0 gives 1 % 9 - 4 = -3 and band 1 gives 8 % 9 - 4 = 4.
                for (int band = 0; band < 16; ++band) {
                    m.frequencyBands.push_back(
                        {100.0 * (band + 1),
                         static_cast<double>((band * 7 + take + speaker) % 9) - 4});
                }
                measurements.push_back(std::move(m));
            }
        }
    }
};

void BM_MakePlanFourDevices(benchmark::State& state) {
    const CalibrationInputs inputs;
    for (auto _ : state) {
        auto plan = DistributedStereoCalibrator::makePlan(
            inputs.context, inputs.timings, inputs.measurements,
            DistributedSpeakerTopologyMode::experimentalDistributedStereo);
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_MakePlanFourDevices)->Unit(benchmark::kMicrosecond);

constexpr int kBlockFrames = 480;

// Interleaved left and right samples from -1.0 to 0.99, for a phase of zero or more. With phase 1
// the first two are -0.99 and -0.62.
std::vector<double> stereoBlock(int phase) {
    std::vector<double> block(2 * kBlockFrames);
    for (int i = 0; i < 2 * kBlockFrames; ++i) block[i] = ((i * 37 + phase) % 200) / 100.0 - 1.0;
    return block;
}

// The matrix looks the role up and checks the samples on every call: what a
// caller pays when it does not take the coefficients once per block.
void BM_UpmixSamplePerFrame(benchmark::State& state) {
    const auto matrix =
        SurroundStereoUpmixMatrix::defaultMatrix(SurroundLayoutKind::surroundFiveZero);
    const auto block = stereoBlock(1);
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        for (int i = 0; i < kBlockFrames; ++i) {
            out[i] =
                matrix.sample(SurroundChannelRole::surroundRight, block[2 * i], block[2 * i + 1]);
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the writes to the buffer as observed, so the loop can't be
        // dropped.
        benchmark::ClobberMemory();
    }
    // Items are frames, not blocks, in both upmix benchmarks; keep the two alike or their rates
    // stop being comparable.
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}
BENCHMARK(BM_UpmixSamplePerFrame);

// The same block with the coefficients taken once: two multiplies a frame.
void BM_UpmixBareTwoMultiplyLoop(benchmark::State& state) {
    const auto matrix =
        SurroundStereoUpmixMatrix::defaultMatrix(SurroundLayoutKind::surroundFiveZero);
    const auto block = stereoBlock(1);
    std::vector<double> out(kBlockFrames);
    for (auto _ : state) {
        // Taken inside the timed loop, so one lookup per 480 frames is part of the result.
        const auto [left, right] = matrix.coefficients(SurroundChannelRole::surroundRight);
        for (int i = 0; i < kBlockFrames; ++i) {
            out[i] = block[2 * i] * left + block[2 * i + 1] * right;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}
BENCHMARK(BM_UpmixBareTwoMultiplyLoop);

}  // namespace
}  // namespace quorvel
