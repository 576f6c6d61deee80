#pragma once

#include <QFont>
#include <QPushButton>

#include "app/presenters/window/window_controls.hpp"
#include "app/ui/window/command_sink.hpp"

namespace quorvel {

// A push button that shows a ButtonPresentation (label, symbol, style,
// names, tip, enabled state) and hands its command to the sink when
// clicked. A label too long for the button is cut with an ellipsis; the
// accessible name keeps it whole. GUI thread only.
class CommandButton : public QPushButton {
public:
    explicit CommandButton(CommandSink sink, QWidget* parent = nullptr);

    void apply(const ButtonPresentation& presentation);
    const ButtonPresentation& presentation() const { return presentation_; }

    // The widest a label may draw before it is cut.
    static constexpr int kMaximumLabelWidth = 420;

private:
    CommandSink sink_;
    ButtonPresentation presentation_;
    // The font the shown label was cut for.
    QFont labelFont_;
    bool applied_ = false;
};

// The style sheet of a button style (empty for the style's own bordered
// button).
QString buttonStyleSheet(ButtonStyle style);

// A label as a button shows it: one line, cut with an ellipsis past `width`
// pixels of `font`.
QString buttonLabel(const QString& text, const QFont& font, int width);

}  // namespace quorvel
