#pragma once

#include <QWidget>
#include <memory>

#include "app/presenters/window/calibration/left_right_identification_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;
class QVBoxLayout;

namespace quorvel {

class CommandButton;
class LabelRow;

// The choice of the real left device after a left/right test: the plan's
// summary, the model's caution, the instruction, one button per device and
// the two re-listen buttons. The calibration panel and the sound workspace's
// test card each show one. GUI thread only.
class LeftSpeakerChoiceBlock : public QWidget {
public:
    explicit LeftSpeakerChoiceBlock(CommandSink sink, QWidget* parent = nullptr);
    void apply(const LeftSpeakerChoicePresentation& presentation);
    const std::vector<std::pair<std::string, CommandButton*>>& choices() const {
        return choices_->rows();
    }

private:
    CommandSink sink_;
    LabelRow* summary_;
    LabelRow* basis_;
    QLabel* instruction_;
    std::unique_ptr<KeyedRows<std::string, CommandButton>> choices_;
    std::vector<CommandButton*> relisten_;
};

}  // namespace quorvel
