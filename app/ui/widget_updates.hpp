#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

namespace quorvel {

// Presenter output is applied in place: each setter touches a widget only when
// the value differs, so a frequent model update neither restarts a repaint of
// an unchanged label nor moves focus, closes an open menu or resets a control
// under the user's hand. GUI thread only.

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Labels that may show a receiver's or the user's text are plain text, so a
// name written like markup shows as written.
inline QLabel* plainLabel(QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A one-line label whose text may be longer than the room it gets (a
// receiver's name): it is cut at the edge instead of widening its window.
inline QLabel* plainLineLabel(QWidget* parent = nullptr) {
    auto* label = plainLabel(parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
    return label;
}

inline void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

inline void setTextIfChanged(QAbstractButton* button, const QString& text) {
    if (button->text() != text) button->setText(text);
}

// Tool tips are rich text whenever they look like markup, so data in a tip is
// escaped and marked as rich text on purpose.
inline QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString()
                          : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

inline void setToolTipIfChanged(QWidget* widget, const QString& plainText) {
    auto tip = plainToolTip(plainText);
    if (widget->toolTip() != tip) widget->setToolTip(tip);
}

inline void setAccessibleNameIfChanged(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

inline void setEnabledIfChanged(QWidget* widget, bool enabled) {
    if (widget->isEnabled() != enabled) widget->setEnabled(enabled);
}

// Visibility as the presenter wants it, independent of whether the top-level
// window is shown right now.
inline void setShownIfChanged(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

// Moves the checked state without emitting the user's toggle signal.
inline void setCheckedQuietly(QAbstractButton* button, bool checked) {
    if (button->isChecked() == checked) return;
    QSignalBlocker block(button);
    button->setChecked(checked);
}

}  // namespace quorvel
