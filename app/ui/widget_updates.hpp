#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/plain_label.hpp"

namespace quorvel {

// Presenter output is applied in place: each setter touches a widget only when
// the value differs, so a frequent model update neither restarts a repaint of
// an unchanged label nor moves focus, closes an open menu or resets a control
// under the user's hand. Every write these setters make is counted, so a test
// or a benchmark can tell that an unchanged snapshot wrote nothing. GUI thread
// only.

// The writes made through these setters since the process started.
inline std::uint64_t& widgetWriteCount() {
    static std::uint64_t count = 0;
    return count;
}

inline void countWidgetWrite() {
    ++widgetWriteCount();
}

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Labels that may show a receiver's or the user's text are plain text, so a
// name written like markup shows as written.
inline QLabel* plainLabel(QWidget* parent = nullptr) {
    return new PlainLabel(parent);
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
    if (label->text() == text) return;
    countWidgetWrite();
    setLabelText(label, text);
}

inline void setTextIfChanged(QAbstractButton* button, const QString& text) {
    if (button->text() == text) return;
    countWidgetWrite();
    button->setText(text);
}

// The field keeps the caret and the selection when the text is the same, so
// a model that echoes what was typed never disturbs the typing.
inline void setTextIfChanged(QLineEdit* field, const QString& text) {
    if (field->text() == text) return;
    countWidgetWrite();
    QSignalBlocker block(field);
    field->setText(text);
}

// Tool tips are rich text whenever they look like markup, so data in a tip is
// escaped and marked as rich text on purpose.
inline QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString()
                          : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

inline void setToolTipIfChanged(QWidget* widget, const QString& plainText) {
    auto tip = plainToolTip(plainText);
    if (widget->toolTip() == tip) return;
    countWidgetWrite();
    widget->setToolTip(tip);
}

inline void setAccessibleNameIfChanged(QWidget* widget, const QString& name) {
    if (widget->accessibleName() == name) return;
    countWidgetWrite();
    widget->setAccessibleName(name);
}

inline void setAccessibleDescriptionIfChanged(QWidget* widget, const QString& description) {
    if (widget->accessibleDescription() == description) return;
    countWidgetWrite();
    widget->setAccessibleDescription(description);
}

inline void setObjectNameIfChanged(QObject* object, const QString& name) {
    if (name.isEmpty() || object->objectName() == name) return;
    countWidgetWrite();
    object->setObjectName(name);
}

inline void setEnabledIfChanged(QWidget* widget, bool enabled) {
    if (widget->isEnabled() == enabled) return;
    countWidgetWrite();
    widget->setEnabled(enabled);
}

// Visibility as the presenter wants it, independent of whether the top-level
// window is shown right now.
inline void setShownIfChanged(QWidget* widget, bool shown) {
    if (widget->isHidden() != shown) return;
    countWidgetWrite();
    widget->setVisible(shown);
}

// Moves the checked state without emitting the user's toggle signal.
inline void setCheckedQuietly(QAbstractButton* button, bool checked) {
    if (button->isChecked() == checked) return;
    countWidgetWrite();
    QSignalBlocker block(button);
    button->setChecked(checked);
}

// Moves the selection without emitting the user's choice signal.
inline void setCurrentIndexQuietly(QComboBox* box, int index) {
    if (box->currentIndex() == index) return;
    countWidgetWrite();
    QSignalBlocker block(box);
    box->setCurrentIndex(index);
}

inline void setStyleSheetIfChanged(QWidget* widget, const QString& style) {
    if (widget->styleSheet() == style) return;
    countWidgetWrite();
    widget->setStyleSheet(style);
}

// For values a widget keeps as a dynamic property (the symbol it shows).
// True when it was written.
inline bool setPropertyIfChanged(QObject* object, const char* name, const QVariant& value) {
    if (object->property(name) == value) return false;
    countWidgetWrite();
    object->setProperty(name, value);
    return true;
}

}  // namespace quorvel
