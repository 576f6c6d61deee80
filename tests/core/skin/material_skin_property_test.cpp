// Seeded random inputs over the whole material road: whatever profile, room,
// device, strength and level come in, what comes out stays inside the ranges
// the DSP chain relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_skin_dsp_composer.hpp"
#include "core/skin/material_skin_transition_plan.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum MaterialSuppressionReason;

// Each run draws a fresh set of inputs, and the first fatal failure in a test body ends that test
// with its run number in the message.
constexpr int kRuns = 4000;

// Source of random test inputs, with one engine behind the draws. Adding, removing or reordering a
// draw shifts the values that follow it, so the inputs of a given run number change too.
class Draws {
public:
    explicit Draws(std::uint64_t seed) : engine_(seed) {}

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    template <class E>
    E pick() {
        const auto cases = allCases<E>();
        // The integer distribution includes both ends, hence size() - 1. The enum needs at least
        // one case, since 0 - 1 would wrap around to a huge index.
        return cases[std::uniform_int_distribution<std::size_t>(0, cases.size() - 1)(engine_)];
    }

    // Mostly ordinary numbers, sometimes far out or not numbers at all.
    double wild(double low, double high) {
        // The chances apply one after another, each to what the earlier ones left over: 5% NaN,
        // then about 2.9% and 2.8% for the infinities, then about 4.5% from the far range. Roughly
        // 85% of the draws stay between low and high.
        if (chance(0.05)) return std::numeric_limits<double>::quiet_NaN();
        if (chance(0.03)) return std::numeric_limits<double>::infinity();
        if (chance(0.03)) return -std::numeric_limits<double>::infinity();
        if (chance(0.05)) return uniform(-1e6, 1e6);
        return uniform(low, high);
    }

    MaterialBandCurve curve(double low, double high) {
        // Braced initialisers are evaluated from left to right, so the six bands take their draws
        // in a fixed order.
        return {uniform(low, high), uniform(low, high), uniform(low, high),
                uniform(low, high), uniform(low, high), uniform(low, high)};
    }
    MaterialBandCurve wildCurve() {
        return {wild(-8, 5), wild(-8, 5), wild(-8, 5), wild(-8, 5), wild(-8, 5), wild(-8, 5)};
    }

    MaterialAcousticProfile profile() {
        MaterialAcousticProfile p =
            MaterialAcousticProfileCatalog::profile(pick<MaterialSpeakerSkinID>());
        // The rest of the profile keeps its catalog values; just the static curve is replaced, by
        // gains already inside -6 to 3 dB.
        p.staticCurve = curve(-6, 3);
        return p;
    }
    MaterialRoomBandCondition condition() {
        // A plain uniform draw would practically never give exactly 0, so one condition in five
        // gets it on purpose.
        return {uniform(-40, 40), chance(0.15), chance(0.2) ? 0.0 : uniform(0, 1)};
    }
    MaterialRoomAllowance room() {
        MaterialRoomAllowance r{condition(), condition(), condition(), condition(),
                                condition(), condition(), std::nullopt};
        // Half of the rooms go without a revision. The id is drawn outside engine_, so it uses up
        // none of the seeded sequence.
        if (chance(0.5)) r.calibrationRevision = Uuid::random();
        return r;
    }
    MaterialDeviceAllowance device() {
        const double lower = uniform(20, 3000);
        // Starting the upper draw at lower + 1 keeps the second value above the first, even for a
        // lower value near 3000. The two limits may come out close to 0 but not negative.
        return {lower, uniform(lower + 1, 24'000), uniform(0, 3), uniform(0, 3), chance(0.5)};
    }
    double level() { return wild(-130, 10); }

private:
    std::mt19937_64 engine_;
};

// The reasons one band may carry, in the order the rules run.
bool reasonsInRuleOrder(const std::vector<MaterialSuppressionReason>& reasons) {
    // Walks the list once, and each stage may take at most one entry. Room excess followed by
    // device gain limit moves next to 2 and passes. The reverse order stops at 1 of 2 and fails,
    // as does a repeated reason. An empty list passes.
    std::size_t next = 0;
    if (next < reasons.size() &&
        (reasons[next] == referenceStrength || reasons[next] == highPlaybackLevel)) {
        ++next;
    }
    // A deep room null ends the rules for its band, so a reason after it makes the list invalid.
    if (next < reasons.size() && reasons[next] == deepRoomNull) return next + 1 == reasons.size();
    if (next < reasons.size() && reasons[next] == roomExcess) ++next;
    if (next < reasons.size() &&
        (reasons[next] == outsideReliableDeviceRange || reasons[next] == deviceGainLimit)) {
        ++next;
    }
    return next == reasons.size();
}

void expectWithinBandRange(const MaterialBandCurve& curve, int run, const char* what) {
    for (double gain : curve.values()) {
        // Both comparisons are false for NaN, so a NaN gain fails here too. The fatal assertion
        // returns from this helper alone, and the calling test carries on with its next statement.
        ASSERT_TRUE(gain >= -6 && gain <= 3) << what << " gain " << gain << ", run " << run;
    }
}

TEST(MaterialSkinProperties, EveryCompositionStaysInRange) {
    // The fixed seed lets a failing run be repeated.
    Draws draws(0x5EED'0046);
    MaterialDSPComposition previous;
    for (int run = 0; run < kRuns; ++run) {
        const auto profile = draws.profile();
        const auto strength = draws.pick<MaterialCharacterStrengthPreset>();
        const auto device = draws.device();
        const auto composition = MaterialSkinDSPComposer::compose(profile, strength, draws.room(),
                                                                  device, draws.level());
        ASSERT_EQ(composition.decisions.size(), 6u);
        // The tightest of the two device limits and the 3 dB ceiling: limits of 2.4 and 1.1 dB
        // give 1.1.
        const double limit =
            std::min({device.maximumPositiveGainDB, device.maximumSafeDigitalGainDB, 3.0});
        for (std::size_t band = 0; band < 6; ++band) {
            const auto& decision = composition.decisions[band];
            // Decisions are looked up by position, so their order has to match the numeric order
            // of the band enum.
            ASSERT_EQ(decision.band, static_cast<MaterialFrequencyBand>(band)) << run;
            ASSERT_EQ(decision.effectiveGainDB, composition.effectiveMaterialCurve.values()[band]);
            ASSERT_TRUE(reasonsInRuleOrder(decision.suppressionReasons)) << run << ", " << band;
            // A boost may be reduced but not raised above its request. A requested boost that ends
            // at 0 or below enters neither branch and is covered by the range checks after the
            // loop.
            if (decision.effectiveGainDB > 0) {
                ASSERT_LE(decision.effectiveGainDB, decision.requestedGainDB) << run;
                // The small margin allows for rounding when a gain is set right at the limit.
                ASSERT_LE(decision.effectiveGainDB, limit + 1e-12) << run;
            } else if (decision.requestedGainDB < 0) {
                // Cuts scale with the level and nothing else.
                ASSERT_DOUBLE_EQ(decision.effectiveGainDB,
                                 composition.dynamicLevelFactor * decision.requestedGainDB);
            }
        }
        expectWithinBandRange(composition.requestedCurve, run, "requested");
        expectWithinBandRange(composition.effectiveMaterialCurve, run, "effective");
        for (double gain : composition.legacyFiveBandProjection.bandGains()) {
            ASSERT_TRUE(gain >= -6 && gain <= 3) << "projection " << gain << ", run " << run;
        }
        ASSERT_LE(composition.globalHeadroomGainDB, 0) << run;
        // The headroom must take back at least the largest boost: with a 2 dB boost it has to be
        // -2 dB or lower. The check before it covers curves without a boost, where the headroom
        // still may not be positive.
        ASSERT_LE(composition.globalHeadroomGainDB,
                  -composition.effectiveMaterialCurve.maximumPositiveGainDB())
            << run;
        // The level may be NaN or infinite here, and the factor must still be usable. At its
        // lowest, 0.45, a requested cut of -6 dB becomes -2.7 dB.
        ASSERT_TRUE(composition.dynamicLevelFactor >= 0.45 && composition.dynamicLevelFactor <= 1)
            << run;

        // The asked duration runs from -1000 to 5000 ms, so both ends of the 300 to 800 ms bound
        // are exercised.
        const auto plan = MaterialSkinTransitionPlan::make(
            previous, composition, static_cast<int>(draws.uniform(-1000, 5000)));
        ASSERT_TRUE(plan.durationMilliseconds >= 300 && plan.durationMilliseconds <= 800) << run;
        ASSERT_LE(plan.reservedHeadroomGainDB, 0) << run;
        // Progress may lie outside 0 to 1 or not be a number, and the blended curve still has to
        // stay in range.
        expectWithinBandRange(plan.curve(draws.wild(-1, 2)), run, "transition");
        // Chains the runs, so each later plan starts from the composition of the run before; the
        // first one starts from a default composition.
        previous = composition;
    }
}

TEST(MaterialSkinProperties, CurvesStayInRangeThroughClampScaleAndBlend) {
    Draws draws(0x5EED'0105);
    for (int run = 0; run < kRuns; ++run) {
        const auto curve = draws.wildCurve();
        const auto target = draws.wildCurve();
        // The curves go in raw, with non-finite and far-out gains, so scaling and blending must
        // bring their results into range without the caller clamping first.
        expectWithinBandRange(curve.clamped(), run, "clamped");
        expectWithinBandRange(curve.scaled(draws.wild(-1, 2)), run, "scaled");
        expectWithinBandRange(curve.interpolated(target, draws.wild(-1, 2)), run, "blended");
        ASSERT_GE(curve.clamped().maximumPositiveGainDB(), 0) << run;
        ASSERT_LE(curve.clamped().headroomGainDB(), 0) << run;
        // Scaling an in-range curve by a factor in 0...1 never grows a gain.
        const auto inRange = curve.clamped();
        const auto scaled = inRange.scaled(draws.uniform(0, 1));
        for (std::size_t band = 0; band < 6; ++band) {
            ASSERT_LE(std::fabs(scaled.values()[band]), std::fabs(inRange.values()[band])) << run;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
