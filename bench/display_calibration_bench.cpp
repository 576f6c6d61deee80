#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/display/display_calibration_solver.hpp"
#include "core/display/display_cluster_anchoring.hpp"
#include "tools/receiver-sim/calibration/calibration_scene.hpp"

namespace quorvel {
namespace {

// A session of four displays in a row, seen by the synthetic camera with a
// little corner noise.
struct Session {
    CalibrationScene scene;
    std::vector<DisplayCalibrationRound> rounds;
};

Session fourDisplays(int roundCount) {
    std::mt19937_64 random(4);
    Session session{CalibrationScene::row(4, random), {}};
    for (int i = 0; i < roundCount; ++i) {
        session.rounds.push_back(
            session.scene.round(static_cast<std::uint8_t>(i + 1), random, 0.0003));
    }
    return session;
}

// The monitor beside the main display and a narrow one just past it: the
// cluster moves twice.
const std::vector<DisplayRectangle> kTwoMonitors{{{1512, 0}, {1920, 1080}},
                                                 {{3432, 0}, {100, 1080}}};

void solve(benchmark::State& state) {
    const Session session = fourDisplays(static_cast<int>(state.range(0)));
    const auto calibration = session.scene.session();
    const auto sizes = session.scene.sizes();
    for (auto _ : state) {
        auto proposal = DisplayCalibrationSolver::solve(calibration, session.rounds, sizes);
        benchmark::DoNotOptimize(proposal);
    }
}
BENCHMARK(solve)->Arg(8)->Arg(64);

void anchor(benchmark::State& state) {
    const Session session = fourDisplays(8);
    const auto sizes = session.scene.sizes();
    const auto proposal =
        DisplayCalibrationSolver::solve(session.scene.session(), session.rounds, sizes);
    const std::vector<DisplayRectangle> excluded =
        state.range(0) == 0 ? std::vector<DisplayRectangle>{} : kTwoMonitors;
    for (auto _ : state) {
        auto origins = DisplayClusterAnchoring::anchor(proposal, sizes, 1512, 982,
                                                       DisplayEdge::right, excluded);
        benchmark::DoNotOptimize(origins);
    }
}
BENCHMARK(anchor)->Arg(0)->Arg(2);

// Nanoseconds per call of `call`, over enough calls to last a few
// milliseconds.
double nanosecondsPerCall(const std::function<void()>& call) {
    using Clock = std::chrono::steady_clock;
    int calls = 1;
    for (;;) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) call();
        const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (elapsed > 5e6 || calls > (1 << 20)) return elapsed / calls;
        calls *= 2;
    }
}

// The targets are ratios measured in the same run, so they hold on any
// machine: solving 64 rounds costs at most 10 times 8 rounds (the work is
// linear in the rounds), and pushing past 2 monitors at most 4 times no
// monitor.
void ratio(benchmark::State& state, const std::function<void()>& large,
           const std::function<void()>& small, double target, const char* name) {
    double worst = 0;
    for (auto _ : state) {
        const double value = nanosecondsPerCall(large) / nanosecondsPerCall(small);
        worst = std::max(worst, value);
    }
    state.counters[name] = worst;
    if (worst > target) {
        state.SkipWithError((std::string(name) + " above " + std::to_string(target)).c_str());
    }
}

void solveGrowth(benchmark::State& state) {
    const Session eight = fourDisplays(8);
    const Session many = fourDisplays(64);
    const auto calibration = eight.scene.session();
    const auto sizes = eight.scene.sizes();
    ratio(
        state,
        [&] {
            benchmark::DoNotOptimize(
                DisplayCalibrationSolver::solve(calibration, many.rounds, sizes));
        },
        [&] {
            benchmark::DoNotOptimize(
                DisplayCalibrationSolver::solve(calibration, eight.rounds, sizes));
        },
        10.0, "solve64_per_solve8");
}
BENCHMARK(solveGrowth)->Iterations(3);

void anchorGrowth(benchmark::State& state) {
    const Session session = fourDisplays(8);
    const auto sizes = session.scene.sizes();
    const auto proposal =
        DisplayCalibrationSolver::solve(session.scene.session(), session.rounds, sizes);
    ratio(
        state,
        [&] {
            benchmark::DoNotOptimize(DisplayClusterAnchoring::anchor(
                proposal, sizes, 1512, 982, DisplayEdge::right, kTwoMonitors));
        },
        [&] {
            benchmark::DoNotOptimize(DisplayClusterAnchoring::anchor(proposal, sizes, 1512, 982,
                                                                     DisplayEdge::right, {}));
        },
        4.0, "anchor2_per_anchor0");
}
BENCHMARK(anchorGrowth)->Iterations(3);

}  // namespace
}  // namespace quorvel
