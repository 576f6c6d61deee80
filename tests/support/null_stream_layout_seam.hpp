/*
 * Gives tests a StreamLayoutSeam with no state: the two saved-value reads answer from their
 * arguments, the commands do nothing, and both transaction queries say no, so calls may come in
 * any order and number.
 */
#pragma once

#include "app/model/seams/stream_layout_seam.hpp"

namespace quorvel::test {

// A layout that saves nothing, never fails a refresh and opens no
// transaction: for tests of the streams alone.
class NullStreamLayoutSeam : public StreamLayoutSeam {
public:
    // Hands back the caller's default edge as if it had been saved; the other fields keep the
    // values a new layout starts with.
    SavedStreamDisplayLayout savedDisplayLayout(const DeviceID&,
                                                DisplayEdge defaultEdge) const override {
        SavedStreamDisplayLayout layout;
        layout.edge = defaultEdge;
        return layout;
    }
    DisplayAppearanceConfiguration savedDisplayAppearance(const DeviceID& receiver) const override {
        return DisplayAppearanceConfiguration::neutral(receiver);
    }
    void refreshDisplayLayout(const StreamLayoutRefresh&) override {}
    void saveDisplayLayout(const DeviceID&) override {}
    void saveQualityProfile(StreamQualityProfile, const DeviceID&) override {}
    void saveDisplayMode(const DisplayMode&, const DeviceID&) override {}
    void cancelCalibrationForNewDisplay() override {}
    // Stays false after beginCalibrationLayoutTransaction() too, so a caller never sees a
    // calibration in progress.
    bool hasCalibrationLayoutTransaction(const DeviceID&) const override { return false; }
    bool hasAnyCalibrationLayoutTransaction() const override { return false; }
    void beginCalibrationLayoutTransaction(const DeviceID&) override {}
    void finishCalibrationLayoutTransaction(const DeviceID&, const DisplayMode&,
                                            const DisplaySize&) override {}
    void confirmCalibrationLayoutTransaction(const DeviceID&) override {}
    void renewCalibrationLayoutGeneration() override {}
    void cancelPresentationModeTransition(const DeviceID&) override {}
};

}  // namespace quorvel::test
