#include "app/ui/window/layout_settling.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace quorvel {

namespace {

// Each round settles one level of nesting (a label's row, its card, the
// card's page, the page's scroll area); the window nests fewer than this.
constexpr int kLayoutRounds = 12;

// Counts the layout requests delivered while it is installed on the
// application.
class LayoutRequestCounter final : public QObject {
public:
    int delivered = 0;

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++delivered;
        return false;
    }
};

}  // namespace

void settleLayouts() {
    auto* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // A round that delivered nothing leaves nothing posted for the next one:
    // each further round would only walk the posted events again.
    LayoutRequestCounter counter;
    application->installEventFilter(&counter);
    for (int round = 0; round < kLayoutRounds; ++round) {
        const int before = counter.delivered;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (counter.delivered == before) break;
    }
    application->removeEventFilter(&counter);
}

}  // namespace quorvel
