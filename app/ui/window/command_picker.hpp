#pragma once

#include <QWidget>
#include <vector>

#include "app/presenters/window/window_controls.hpp"
#include "app/ui/window/command_sink.hpp"

class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace quorvel {

// A choice among fixed options bound to a model value: a menu (a combo box
// beside its label) or a row of segments. It shows the presented choice; a
// pick hands that option's command to the sink and the model's value is
// shown again at once, so a refused or replaced choice snaps back. The
// options are fixed per picker: they are built on the first apply. GUI
// thread only.
class CommandPicker : public QWidget {
public:
    CommandPicker(PickerStyle style, CommandSink sink, QWidget* parent = nullptr);

    void apply(const PickerPresentation& presentation);
    const PickerPresentation& presentation() const { return presentation_; }

    // The combo box of a menu picker, the segments of a segmented one.
    QComboBox* menu() const { return menu_; }
    const std::vector<QToolButton*>& segments() const { return segments_; }

private:
    void pick(std::size_t index);
    void showSelection();
    void rebuildOptions();

    PickerStyle style_;
    CommandSink sink_;
    PickerPresentation presentation_;
    bool applied_ = false;
    QLabel* label_;
    QComboBox* menu_ = nullptr;
    QHBoxLayout* segmentRow_ = nullptr;
    std::vector<QToolButton*> segments_;
};

}  // namespace quorvel
