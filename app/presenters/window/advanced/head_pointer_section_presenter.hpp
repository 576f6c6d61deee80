#pragma once

#include <string>
#include <vector>

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// One screen that can take the pointer, as a card whose click registers
// the direction the head faces now.
struct HeadPointerScreenCardPresentation {
    DeviceID id;
    std::string name;
    std::string symbol;
    ColourRole symbolColour = ColourRole::secondary;
    std::string detail;
    std::string stateSymbol;
    ColourRole stateColour = ColourRole::blue;
    // The current candidate's card is drawn in blue.
    bool current = false;
    bool enabled = false;
    HostWindowCommand registerDirection;

    bool operator==(const HeadPointerScreenCardPresentation&) const = default;
};

// The head-pointer section of the advanced page: the switch, the status,
// and while the feature is on the screen cards, the reset, the way to the
// motion permission and the help text.
struct HeadPointerSectionPresentation {
    std::string title;
    std::string caption;
    TogglePresentation enabled;
    ReservedTextPresentation status;
    bool cardsShown = false;
    std::vector<HeadPointerScreenCardPresentation> cards;
    ButtonPresentation reset;
    bool permissionButtonShown = false;
    ButtonPresentation permission;
    ReservedTextPresentation help;

    bool operator==(const HeadPointerSectionPresentation&) const = default;
};

// Pure.
HeadPointerSectionPresentation presentHeadPointerSection(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
