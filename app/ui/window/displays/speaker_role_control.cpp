/*
 * Shows one of three states for a display's speaker role: a command button, a busy row, or
 * nothing. Both widgets are built up front and apply() switches between them by kind.
 */
#include "app/ui/window/displays/speaker_role_control.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"

namespace quorvel {

SpeakerRoleControl::SpeakerRoleControl(CommandSink sink, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new CommandButton(std::move(sink));
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(button_);
    preparing_ = new QWidget;
    auto* row = new QHBoxLayout(preparing_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* bar = new QProgressBar;
    // A minimum and maximum of 0 make Qt draw a moving busy bar instead of a share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    row->addWidget(bar);
    auto* text = plainLabel();
    text->setText(QStringLiteral("화면은 유지 중 · 스피커 통로 준비 중"));
    applyTextLook(text, ColourRole::secondary, TextStyle::caption, false, text->font());
    row->addWidget(text);
    row->addStretch(1);
    preparing_->setAccessibleName(text->text());
    layout->addWidget(preparing_);
    // Hidden until apply() brings a kind other than none, so an unfilled control takes no room in
    // its layout.
    setVisible(false);
}

void SpeakerRoleControl::apply(const SpeakerRoleControlPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    using Kind = SpeakerRoleControlPresentation::Kind;
    setShownIfChanged(this, p.kind != Kind::none);
    // For retry this is true: the button shows and is filled, and the busy row hides. For
    // preparing it is false and p.button is left unread.
    const bool button = p.kind == Kind::add || p.kind == Kind::retry;
    setShownIfChanged(button_, button);
    if (button) button_->apply(p.button);
    setShownIfChanged(preparing_, p.kind == Kind::preparing);
    presentation_ = p;
}

}  // namespace quorvel
