#pragma once

#include <QCheckBox>
#include <QPointer>

#include "app/presenters/window/window_controls.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/switch_button.hpp"

namespace quorvel {

// A checkable button (a check box, a switch) bound to a model value: it
// shows the presented state, and a click hands the command for the new
// state to the sink; the window then shows the model's value again, so a
// refused change snaps back. GUI thread only.
template <class Button>
class CommandToggleOf : public Button {
public:
    explicit CommandToggleOf(CommandSink sink, QWidget* parent = nullptr)
        : Button(parent), sink_(std::move(sink)) {
        QObject::connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
            QPointer<QAbstractButton> alive(this);
            if (sink_) sink_(checked ? presentation_.whenOn : presentation_.whenOff);
            // The window rendered the model's answer meanwhile; unless the
            // value changed, that render wrote nothing, so the click's own
            // state is undone here.
            if (alive) reapply();
        });
    }

    void apply(const TogglePresentation& p) {
        if (applied_ && p == presentation_) return;
        applied_ = true;
        presentation_ = p;
        setObjectNameIfChanged(this, qs(p.objectName));
        setTextIfChanged(this, qs(p.text));
        setAccessibleNameIfChanged(this, qs(p.accessibleName.empty() ? p.text : p.accessibleName));
        setAccessibleDescriptionIfChanged(this, qs(p.accessibleDescription));
        setToolTipIfChanged(this, qs(p.toolTip));
        setEnabledIfChanged(this, p.enabled);
        setCheckedQuietly(this, p.checked);
    }

    // Shows the presented state again (after a click the model may refuse).
    void reapply() { setCheckedQuietly(this, presentation_.checked); }

    const TogglePresentation& presentation() const { return presentation_; }

private:
    CommandSink sink_;
    TogglePresentation presentation_;
    bool applied_ = false;
};

using CommandCheckBox = CommandToggleOf<QCheckBox>;
using CommandSwitch = CommandToggleOf<SwitchButton>;

}  // namespace quorvel
