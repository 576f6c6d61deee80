#pragma once

#include "app/ui/window/workspace_page.hpp"

namespace quorvel {

class CalibrationPage;
class HeadPointerSection;

// The calibration and advanced workspace's page: the head-pointer screen
// registration on its card, then the calibration panel. GUI thread only.
class AdvancedPage : public WorkspacePage {
public:
    explicit AdvancedPage(CommandSink sink, QWidget* parent = nullptr);

    void apply(const HostWindowPresentation& presentation) override;

    HeadPointerSection* headPointer() const { return headPointer_; }
    CalibrationPage* calibration() const { return calibration_; }

private:
    HeadPointerSection* headPointer_;
    CalibrationPage* calibration_;
};

}  // namespace quorvel
