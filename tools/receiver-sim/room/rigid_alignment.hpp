#pragma once

#include <cmath>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"

namespace quorvel {

// The rigid motion of the plane (and, when `mirrored`, the reflection
// before it) that brings the room's true points closest to a solved layout,
// in the least-squares sense, so a layout known only up to such a motion
// can be judged against the truth. Plain value; any thread.
struct RigidAlignment {
    double angle = 0;
    bool mirrored = false;
    AcousticPoint2D truthCentre;
    AcousticPoint2D estimateCentre;
    // The RMS of the distances left between the moved truth and the layout.
    double rmsMeters = 0;

    // A true point in the layout's frame.
    AcousticPoint2D map(AcousticPoint2D p) const {
        p.xMeters -= truthCentre.xMeters;
        p.yMeters = (p.yMeters - truthCentre.yMeters) * (mirrored ? -1 : 1);
        const double c = std::cos(angle), s = std::sin(angle);
        return {c * p.xMeters - s * p.yMeters + estimateCentre.xMeters,
                s * p.xMeters + c * p.yMeters + estimateCentre.yMeters};
    }

    // Both lists name the same devices in the same order.
    static RigidAlignment fit(const std::vector<AcousticPoint2D>& truth,
                              const std::vector<AcousticPoint2D>& estimate, bool mirrored) {
        RigidAlignment a;
        a.mirrored = mirrored;
        const double n = static_cast<double>(truth.size());
        for (std::size_t i = 0; i < truth.size(); ++i) {
            a.truthCentre.xMeters += truth[i].xMeters / n;
            a.truthCentre.yMeters += truth[i].yMeters / n;
            a.estimateCentre.xMeters += estimate[i].xMeters / n;
            a.estimateCentre.yMeters += estimate[i].yMeters / n;
        }
        double dot = 0, cross = 0;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const double px = truth[i].xMeters - a.truthCentre.xMeters;
            const double py = (truth[i].yMeters - a.truthCentre.yMeters) * (mirrored ? -1 : 1);
            const double qx = estimate[i].xMeters - a.estimateCentre.xMeters;
            const double qy = estimate[i].yMeters - a.estimateCentre.yMeters;
            dot += px * qx + py * qy;
            cross += px * qy - py * qx;
        }
        a.angle = std::atan2(cross, dot);
        double squares = 0;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            squares += std::pow(a.map(truth[i]).distance(estimate[i]), 2);
        }
        a.rmsMeters = std::sqrt(squares / n);
        return a;
    }

    // The better of the plain and the mirrored fit.
    static RigidAlignment best(const std::vector<AcousticPoint2D>& truth,
                               const std::vector<AcousticPoint2D>& estimate) {
        const auto plain = fit(truth, estimate, false);
        const auto mirror = fit(truth, estimate, true);
        return plain.rmsMeters <= mirror.rmsMeters ? plain : mirror;
    }
};

}  // namespace quorvel
