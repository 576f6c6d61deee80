#pragma once

#include <string>

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The direct address field: bound both ways to the model's text, which the
// window never edits or clears. It has no length limit: a cut paste could
// turn a refused address into an accepted one.
struct AddressFieldPresentation {
    std::string objectName;
    std::string text;
    std::string placeholder;
    std::string accessibleName;
    std::string accessibleDescription;

    bool operator==(const AddressFieldPresentation&) const = default;
};

// The connect workspace's section that dials a typed local address; Return in
// the field and the button both ask the model, which checks the address.
struct DirectAddressPresentation {
    std::string title;
    ReservedTextPresentation caption;
    AddressFieldPresentation field;
    ButtonPresentation connect;

    bool operator==(const DirectAddressPresentation&) const = default;
};

// Pure.
DirectAddressPresentation presentDirectAddress(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
