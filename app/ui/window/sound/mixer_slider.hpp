#pragma once

#include <QSlider>
#include <functional>

namespace quorvel {

// A horizontal slider over 0...1 in 10,000 steps that shows only the value
// it is given: a move by the user is reported through `onChange`, and the
// slider then returns to the value last given, so a change the owner
// ignores (a step too small for the model) leaves it where the model is. An
// accepted change comes back through setValueQuietly before that. GUI
// thread only.
class MixerSlider : public QSlider {
public:
    explicit MixerSlider(QWidget* parent = nullptr);

    std::function<void(double)> onChange;

    // Writes only when the position differs; emits nothing.
    void setValueQuietly(double value);
    double shownValue() const { return shown_; }

private:
    void userMoved(int position);

    double shown_ = 0;
};

}  // namespace quorvel
