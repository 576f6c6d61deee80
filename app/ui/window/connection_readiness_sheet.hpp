#pragma once

#include <memory>
#include <vector>

#include "app/presenters/window/connection_readiness_sheet_presenter.hpp"
#include "app/ui/window/sheet_host.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class CardFrame;

// "연결 상태 점검": the report of the snapshot it is given, rendered again
// on every change (a fix the model made shows at once), with one button for
// the first fix. It changes nothing itself. GUI thread only.
class ConnectionReadinessSheet final : public HostSheet {
public:
    ConnectionReadinessSheet(QWidget* window, CommandSink sink);
    ~ConnectionReadinessSheet() override;

    void apply(const HostWindowSnapshot& snapshot, const HostRootViewState& viewState) override;

    const ConnectionReadinessSheetPresentation& presentation() const { return presentation_; }
    QPushButton* fixButton() const { return fix_; }
    QPushButton* closeButton() const { return close_; }
    QLabel* summary() const { return summary_; }

    // The finding cards' frames, in report order.
    std::vector<CardFrame*> cardFrames() const;

private:
    struct Card;

    CommandSink sink_;
    QLabel* headerSymbol_;
    QLabel* summary_;
    QPushButton* close_;
    QScrollArea* scroll_;
    QVBoxLayout* cardColumn_;
    std::vector<std::unique_ptr<Card>> cards_;
    QPushButton* fix_;
    ConnectionReadinessSheetPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
