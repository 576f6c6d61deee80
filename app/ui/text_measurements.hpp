#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace quorvel {

// Text measured once per font, text and room. Qt shapes a string again for
// every measurement, and the window measures the same strings over and over:
// a receiver's name on several pages and in the control centre, a button's
// title in every row, a status line that comes back as a connection starts
// and stops, every label of a page built again when the page is switched to.
// Answers are Qt's own (QFontMetrics of the font, which carries its
// device's resolution), kept for the font as Qt compares fonts and for that
// resolution. The store is bounded; when full it starts again. GUI thread
// only.

// QFontMetrics::horizontalAdvance.
int measuredAdvance(const QFont& font, const QString& text);

// The size of QFontMetrics::boundingRect(0, 0, width, 2000, flags, text).
QSize measuredBoundingSize(const QFont& font, int width, int flags, const QString& text);

// QFontMetrics::elidedText with no flags.
QString measuredElidedText(const QFont& font, const QString& text, Qt::TextElideMode mode,
                           int width);

}  // namespace quorvel
