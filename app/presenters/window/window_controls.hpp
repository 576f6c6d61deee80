#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/host_window_command.hpp"

namespace quorvel {

// What the main window's presenters say about one control, in values a
// widget applies as they stand. Texts from a receiver or the user are joined
// by concatenation and shown as plain text; nothing here is markup. Pure
// values; any thread.

// The colours carry state only (ready, attention, blocked, current choice);
// the widgets map each role to one fixed colour of the light palette.
enum class ColourRole { primary, secondary, tertiary, green, orange, red, blue };

// The type of a line of text: body, headline, caption, the smaller caption.
enum class TextStyle { body, headline, caption, smallCaption };

enum class ButtonStyle { plain, bordered, prominent, borderless, destructive };

// A text with an optional symbol (a named system symbol the widgets turn
// into an icon); `colour` paints both unless the symbol has its own.
struct LabelPresentation {
    std::string text;
    std::string symbol;
    ColourRole colour = ColourRole::primary;
    TextStyle style = TextStyle::body;
    bool bold = false;
    std::optional<ColourRole> symbolColour{};

    bool operator==(const LabelPresentation&) const = default;
};

// A text that always takes the height of `lines` lines and shows at most
// that many, so that the rows below it do not move when it changes.
struct ReservedTextPresentation {
    std::string text;
    int lines = 1;
    ColourRole colour = ColourRole::secondary;
    TextStyle style = TextStyle::caption;
    std::string toolTip;
    std::string symbol;
    ColourRole symbolColour = ColourRole::secondary;

    bool operator==(const ReservedTextPresentation&) const = default;
};

// `objectName` is the control's identifier where the window names one; the
// accessible name is what a screen reader or an automation client finds.
struct ButtonPresentation {
    std::string objectName;
    std::string text;
    std::string symbol;
    ColourRole symbolColour = ColourRole::primary;
    ButtonStyle style = ButtonStyle::bordered;
    std::string accessibleName;
    std::string accessibleDescription;
    std::string toolTip;
    bool enabled = true;
    HostWindowCommand command;

    bool operator==(const ButtonPresentation&) const = default;
};

// A button whose accessible name is its label.
inline ButtonPresentation labelledButton(std::string objectName, std::string text,
                                         std::string symbol, HostWindowCommand command,
                                         ButtonStyle style = ButtonStyle::plain,
                                         bool enabled = true) {
    ButtonPresentation out;
    out.objectName = std::move(objectName);
    out.accessibleName = text;
    out.text = std::move(text);
    out.symbol = std::move(symbol);
    out.style = style;
    out.enabled = enabled;
    out.command = std::move(command);
    return out;
}

struct TogglePresentation {
    std::string objectName;
    std::string text;
    std::string accessibleName;
    // Said after the name (the hint of what switching it does).
    std::string accessibleDescription;
    std::string toolTip;
    bool checked = false;
    bool enabled = true;
    // What switching it on, or off, asks of the model.
    HostWindowCommand whenOn;
    HostWindowCommand whenOff;

    bool operator==(const TogglePresentation&) const = default;
};

struct PickerOption {
    std::string title;
    std::string symbol;
    HostWindowCommand command;

    bool operator==(const PickerOption&) const = default;
};

enum class PickerStyle { menu, segmented };

// A choice among fixed options; `selected` indexes `options` (absent when the
// model's value is none of them).
struct PickerPresentation {
    std::string objectName;
    std::string label;
    bool labelHidden = false;
    std::string accessibleName;
    std::string toolTip;
    PickerStyle style = PickerStyle::menu;
    std::vector<PickerOption> options;
    std::optional<std::size_t> selected;
    bool enabled = true;

    bool operator==(const PickerPresentation&) const = default;
};

// One entry of a pull-down menu: without a command it is a read-out, shown
// disabled; a divider stands before the entries that say so.
struct MenuItemPresentation {
    std::string text;
    std::string symbol;
    std::optional<HostWindowCommand> command;
    bool enabled = true;
    bool dividerBefore = false;
    bool destructive = false;

    bool operator==(const MenuItemPresentation&) const = default;
};

// A pull-down menu: its label (also its accessible name), its symbol and its
// entries.
struct MenuPresentation {
    std::string objectName;
    std::string text;
    std::string symbol;
    std::string toolTip;
    bool enabled = true;
    std::vector<MenuItemPresentation> items;

    bool operator==(const MenuPresentation&) const = default;
};

// A collapsible section's header and whether its body shows.
struct SectionHeaderPresentation {
    std::string objectName;
    LabelPresentation label;
    bool expanded = false;
    // Expands or collapses it.
    HostWindowCommand toggle;

    bool operator==(const SectionHeaderPresentation&) const = default;
};

}  // namespace quorvel
