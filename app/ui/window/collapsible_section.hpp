#pragma once

#include <QPushButton>
#include <QWidget>

#include "app/presenters/window/window_controls.hpp"
#include "app/ui/window/command_sink.hpp"

class QVBoxLayout;

namespace quorvel {

// A sidebar section's header: its symbol and title with a disclosure mark.
// It stays visible while the section is collapsed; a click hands the
// section's expand or collapse command to the sink. Checked while expanded.
class SectionHeaderButton : public QPushButton {
public:
    explicit SectionHeaderButton(CommandSink sink, QWidget* parent = nullptr);

    void apply(const SectionHeaderPresentation& presentation);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CommandSink sink_;
    SectionHeaderPresentation presentation_;
    bool applied_ = false;
};

// A collapsible section of the sidebar: the header and a body that shows
// only while the section is expanded. GUI thread only.
class CollapsibleSection : public QWidget {
public:
    explicit CollapsibleSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const SectionHeaderPresentation& header);
    QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    QWidget* body() const { return body_; }
    SectionHeaderButton* header() const { return header_; }

private:
    SectionHeaderButton* header_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
};

}  // namespace quorvel
