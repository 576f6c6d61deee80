#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "app/presenters/window/permission_assistant_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class LabelRow;

// The permission assistant, laid over the window's content: the content
// dimmed with black at 20 %, and the 560-wide card centred on it, which
// fades in from 98 % of its size; a change of step eases out over 0.16 s.
// Return runs the step's action and Escape is "나중에"; while it shows, the
// keyboard focus stays on its own buttons. It covers the widget it is made
// on and follows its size. GUI thread only.
class PermissionAssistantOverlay final : public QWidget {
public:
    PermissionAssistantOverlay(QWidget* covered, CommandSink sink);

    // Shows it for the snapshot's step and rows, or hides it.
    void apply(bool shown, const HostWindowSnapshot& snapshot);

    // Ends a running fade at once (screenshots take the settled card).
    void finishTransitions();

    const PermissionAssistantPresentation& presentation() const { return presentation_; }
    QWidget* card() const { return card_; }
    QPushButton* laterButton() const { return later_; }
    QPushButton* continueButton() const { return continue_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeCard(double scale);
    void present(const PermissionAssistantPresentation& p);

    CommandSink sink_;
    QWidget* card_;
    QLabel* tile_;
    QLabel* stepTitle_;
    QLabel* stepText_;
    std::vector<LabelRow*> rowTitles_;
    std::vector<QLabel*> rowSymbols_;
    std::vector<QLabel*> rowSubtitles_;
    QPushButton* later_;
    QPushButton* continue_;
    QPropertyAnimation* enter_ = nullptr;
    QPropertyAnimation* stepChange_ = nullptr;
    PermissionAssistantPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
