#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/display/display_calibration_round.hpp"
#include "core/display/display_calibration_session.hpp"
#include "core/display/display_layout.hpp"

// A seeded synthetic camera looking at unrotated displays, through a
// similarity transform (scale, tilt, shift; no perspective), as a calibration
// sensor held in front of them reports it: the simulated sensor's picture,
// and the solver tests' ground truth. Plain values; any thread.
namespace quorvel {

struct SceneDisplay {
    DeviceID id;
    DisplaySize size;     // logical points
    DisplayPoint origin;  // true top-left corner, points
};

struct CalibrationScene {
    // A device whose identifier ends in byte `n`, as the solver tests name
    // their displays and camera.
    static DeviceID numberedDevice(std::uint8_t n) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[15] = n;
        return DeviceID{Uuid(bytes)};
    }

    Uuid sessionID = *Uuid::parse("5C5C5C5C-0000-4000-8000-000000000001");
    DeviceID camera = numberedDevice(0xCA);
    std::vector<SceneDisplay> displays;     // session order; [0] is the reference
    std::vector<std::size_t> spatialOrder;  // row position of each session display
    CalibrationImageSize image{4032, 3024};

    DisplayCalibrationSession session() const {
        std::vector<DeviceID> ids;
        for (const auto& display : displays) ids.push_back(display.id);
        return DisplayCalibrationSession::withCamera(
            sessionID, camera, ids, DisplayCalibrationCameraPolicy::dedicatedExternalReference);
    }

    DisplaySizes sizes() const {
        DisplaySizes sizes;
        for (const auto& display : displays) sizes[display.id] = display.size;
        return sizes;
    }

    // The true origin of display `i` relative to the reference's.
    DisplayPoint truthOffset(std::size_t i) const {
        return {displays[i].origin.x - displays[0].origin.x,
                displays[i].origin.y - displays[0].origin.y};
    }

    // One picture: tilt up to ±10°, scale and shift drawn from `random`, each
    // normalized corner moved by Gaussian noise of `noise`.
    DisplayCalibrationRound round(std::uint8_t number, std::mt19937_64& random,
                                  double noise = 0) const {
        const double aspect = static_cast<double>(image.width) / static_cast<double>(image.height);
        std::int64_t minX = displays[0].origin.x, maxX = minX;
        std::int64_t minY = displays[0].origin.y, maxY = minY;
        for (const auto& d : displays) {
            minX = std::min(minX, d.origin.x);
            maxX = std::max(maxX, d.origin.x + d.size.width);
            minY = std::min(minY, d.origin.y);
            maxY = std::max(maxY, d.origin.y + d.size.height);
        }
        const double width = static_cast<double>(maxX - minX);
        const double height = static_cast<double>(maxY - minY);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double scale =
            std::min(0.6 * aspect / width, 0.55 / height) * (0.9 + 0.15 * unit(random));
        const double tilt = (unit(random) * 20.0 - 10.0) * 3.141592653589793 / 180.0;
        const double shiftX = (unit(random) - 0.5) * 0.06;
        const double shiftY = (unit(random) - 0.5) * 0.06;
        const double centreX = (static_cast<double>(minX) + static_cast<double>(maxX)) / 2;
        const double centreY = (static_cast<double>(minY) + static_cast<double>(maxY)) / 2;
        std::normal_distribution<double> jitter(0.0, noise > 0 ? noise : 1.0);
        auto seen = [&](double x, double y) {
            const double u = (x - centreX) * scale;
            const double v = (y - centreY) * scale;
            NormalizedCalibrationPoint p{
                (aspect / 2 + shiftX + u * std::cos(tilt) - v * std::sin(tilt)) / aspect,
                0.5 + shiftY + u * std::sin(tilt) + v * std::cos(tilt)};
            if (noise > 0) {
                p.x += jitter(random);
                p.y += jitter(random);
            }
            return p;
        };
        DisplayCalibrationRound result{sessionID, roundID(number), camera, image, {}, std::nullopt};
        for (const auto& d : displays) {
            const double x = static_cast<double>(d.origin.x);
            const double y = static_cast<double>(d.origin.y);
            const double w = static_cast<double>(d.size.width);
            const double h = static_cast<double>(d.size.height);
            result.observations.push_back(
                {d.id,
                 {seen(x, y), seen(x + w, y), seen(x + w, y + h), seen(x, y + h)},
                 0.85 + 0.15 * unit(random)});
        }
        return result;
    }

    static Uuid roundID(std::uint8_t number) {
        std::array<std::uint8_t, 16> bytes{0x40};
        bytes[15] = number;
        return Uuid(bytes);
    }

    // `count` displays of iPad and Mac sizes in a flush row, each lifted by up
    // to an eighth of its height, with the session's order (and so the
    // reference) shuffled against the row's. Sizes stay within a factor of
    // 1.3 of each other: the solver attaches by the strongest evidence, and
    // only then is a display's neighbour in the row always nearer (in display
    // sizes) than the display beyond it.
    static CalibrationScene row(std::size_t count, std::mt19937_64& random) {
        const DisplaySize kinds[] = {
            {1366, 1024}, {1512, 982}, {1280, 800}, {1194, 834}, {1440, 900}};
        std::uniform_int_distribution<std::size_t> kind(0, 4);
        CalibrationScene scene;
        std::vector<SceneDisplay> row;
        std::int64_t x = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const DisplaySize size = kinds[kind(random)];
            std::uniform_int_distribution<std::int64_t> lift(-size.height / 8, size.height / 8);
            row.push_back(
                {numberedDevice(static_cast<std::uint8_t>(0x10 + i)), size, {x, lift(random)}});
            x += size.width;
        }
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);  // order[s] = row index of session s
        scene.spatialOrder.resize(count);
        for (std::size_t s = 0; s < count; ++s) {
            scene.displays.push_back(row[order[s]]);
            scene.spatialOrder[s] = order[s];
        }
        return scene;
    }
};

}  // namespace quorvel
