#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/acoustic/bidirectional_acoustic_exchange.hpp"
#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/spatial/acoustic_distance_matrix.hpp"
#include "core/spatial/acoustic_output_skew_error.hpp"
#include "core/spatial/adaptive_acoustic_geometry_error.hpp"

namespace quorvel::test {

// Four devices whose UUID texts sort A < B < C < D.
inline const DeviceID kA{*Uuid::parse("11111111-0000-4000-8000-000000000001")};
inline const DeviceID kB{*Uuid::parse("22222222-0000-4000-8000-000000000002")};
inline const DeviceID kC{*Uuid::parse("33333333-0000-4000-8000-000000000003")};
inline const DeviceID kD{*Uuid::parse("44444444-0000-4000-8000-000000000004")};
inline const Uuid kSession = *Uuid::parse("5E551011-AAAA-4BBB-8CCC-DDDDDDDDDDDD");

// The case a check threw, as "Error.case", or "passed".
inline std::string thrownCase(const std::function<void()>& check) {
    try {
        check();
    } catch (const SpatialPositioningError& error) {
        return error.what();
    } catch (const AdaptiveAcousticGeometryError& error) {
        return error.what();
    } catch (const AcousticOutputSkewError& error) {
        return error.what();
    } catch (const ListenerAcousticLocalizationError& error) {
        return error.what();
    }
    return "passed";
}

template <class E>
std::string named(E c) {
    return CaseError<E>(c).what();
}

inline const std::string kPassed = "passed";

// An exchange that the ranging estimator turns into exactly `meters` (to the
// last bits) with `confidence`: both clocks at exactly 48 kHz, a round trip
// of 0.2 s, no turnaround, and the flight's remainder as the initiator's
// input latency. Confidence is √(multipath) at 30 dB.
inline BidirectionalAcousticExchange exchangeAt(const DeviceID& initiator,
                                                const DeviceID& responder, double meters,
                                                double confidence = 0.9, Uuid session = kSession) {
    const AcousticSampleClock clock{48000, 0, 48000, 1'000'000'000, 2'000'000'000};
    const double twoWay = 2 * meters / 343.2;
    return {session,
            Uuid::random(),
            initiator,
            responder,
            9600,
            0,
            clock,
            clock,
            {AcousticAudioRouteKind::builtIn, 0.2 - twoWay, 0},
            {AcousticAudioRouteKind::builtIn, 0, 0},
            30,
            confidence * confidence};
}

// Every pair of `devices` ranged `perDirection` times each way at the
// distances `meters(i, j)`.
inline std::vector<BidirectionalAcousticExchange> exchangesFor(
    const std::vector<DeviceID>& devices,
    const std::function<double(std::size_t, std::size_t)>& meters, int perDirection = 2) {
    std::vector<BidirectionalAcousticExchange> exchanges;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (std::size_t j = i + 1; j < devices.size(); ++j) {
            for (int k = 0; k < perDirection; ++k) {
                exchanges.push_back(exchangeAt(devices[i], devices[j], meters(i, j)));
                exchanges.push_back(exchangeAt(devices[j], devices[i], meters(i, j)));
            }
        }
    }
    return exchanges;
}

// A matrix written by hand: the pairs of `devices` in participant order at
// `meters(i, j)`, each with `confidence`.
inline AcousticDistanceMatrix matrixOf(
    const std::vector<DeviceID>& devices,
    const std::function<double(std::size_t, std::size_t)>& meters, double confidence = 0.9) {
    AcousticDistanceMatrix matrix{kSession, devices, {}, confidence};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (std::size_t j = i + 1; j < devices.size(); ++j) {
            matrix.pairs.push_back({devices[i], devices[j], meters(i, j), confidence, 4});
        }
    }
    return matrix;
}

}  // namespace quorvel::test
