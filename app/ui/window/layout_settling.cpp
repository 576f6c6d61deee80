#include "app/ui/window/layout_settling.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace quorvel {

namespace {

// Each round settles one level of nesting (a label's row, its card, the
// card's page, the page's scroll area); the window nests fewer than this.
constexpr int kLayoutRounds = 12;

}  // namespace

void settleLayouts() {
    for (int round = 0; round < kLayoutRounds; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

}  // namespace quorvel
