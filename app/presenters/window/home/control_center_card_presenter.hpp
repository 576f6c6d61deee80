#pragma once

#include <string>

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The home page's control-center card: the model's status line (two lines
// always reserved), the button that opens the control center on its
// overview page, and how many display or speaker devices are connected
// against the supported number.
struct ControlCenterCardPresentation {
    LabelPresentation title;
    ReservedTextPresentation status;
    ButtonPresentation open;
    // "N/L대 연결"; orange from three devices.
    LabelPresentation count;
    LabelPresentation limitSummary;
    // The count and the summary read as one element.
    std::string countAccessibleName;
    std::string countToolTip;

    bool operator==(const ControlCenterCardPresentation&) const = default;
};

// The supported number of display or speaker devices: 4 with the beta
// setting on, else 2.
int mediaSessionLimit(const HostWindowSnapshot& snapshot);
// Orange from three display or speaker devices, else the secondary colour.
ColourRole mediaSessionCountColour(const HostWindowSnapshot& snapshot);

// Pure.
ControlCenterCardPresentation presentControlCenterCard(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
