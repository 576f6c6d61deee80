#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <string_view>

#include "app/presenters/window/window_controls.hpp"

class QApplication;
class QWidget;

namespace quorvel {

// The main window's look: the Fusion style with one fixed light palette
// (the window is light whatever the desktop's scheme), one colour per
// colour role, the type sizes, and symbols drawn in a role's colour. GUI
// thread only.

void applyLightAppearance(QApplication& application);

QColor colourOf(ColourRole role);
// `base` is the font the text would have without a style (the widget's own).
QFont fontFor(TextStyle style, const QFont& base, bool bold = false);
// `base` in the monospaced CJK face, so that changing digits keep their
// places; size and weight stay. Pass it as the base of `fontFor`.
QFont monospacedDigitsFont(const QFont& base);

// The symbol's icon at `size` pixels, tinted with the role's colour unless
// the role is primary; a null pixmap for a symbol without an icon. GUI
// thread only.
QPixmap symbolPixmap(std::string_view symbol, ColourRole colour, int size);

// A style sheet colour for `role`, "color: #rrggbb;".
QString colourStyle(ColourRole role);

}  // namespace quorvel
