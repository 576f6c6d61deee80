#include "app/ui/window/layout_settling.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QSize>
#include <QSizePolicy>
#include <QWidget>
#include <algorithm>
#include <unordered_map>

namespace quorvel {

namespace {

// Each round settles one level of nesting (a label's row, its card, the
// card's page, the page's scroll area); the window nests fewer than this.
constexpr int kLayoutRounds = 12;

// What the layout around a widget reads of it.
struct LayoutHints {
    // The width the height for width was asked at.
    int width = 0;
    QSize hint;
    QSize minimumHint;
    QSize minimum;
    QSize maximum;
    QSizePolicy policy;
    int heightForWidth = -1;

    bool operator==(const LayoutHints&) const = default;
};

LayoutHints layoutHints(const QWidget& widget) {
    LayoutHints hints{widget.width(),
                      widget.sizeHint(),
                      widget.minimumSizeHint(),
                      widget.minimumSize(),
                      widget.maximumSize(),
                      widget.sizePolicy(),
                      -1};
    if (widget.hasHeightForWidth()) hints.heightForWidth = widget.heightForWidth(widget.width());
    return hints;
}

// The hints each laid out widget gave after its last settled layout. A
// widget gone or replaced at the same address reads as never seen.
class KnownHints {
public:
    const LayoutHints* find(QWidget* widget) const {
        auto found = known_.find(widget);
        if (found == known_.end() || found->second.widget.data() != widget) return nullptr;
        return &found->second.hints;
    }

    void remember(QWidget* widget, const LayoutHints& hints) {
        if (known_.size() >= pruneAt_) {
            std::erase_if(known_, [](const auto& entry) { return entry.second.widget.isNull(); });
            pruneAt_ = std::max<std::size_t>(256, known_.size() * 2);
        }
        known_.insert_or_assign(widget, Entry{widget, hints});
    }

    void forget(QWidget* widget) { known_.erase(widget); }

private:
    struct Entry {
        QPointer<QWidget> widget;
        LayoutHints hints;
    };
    std::unordered_map<QWidget*, Entry> known_;
    std::size_t pruneAt_ = 256;
};

KnownHints& knownHints() {
    static KnownHints known;
    return known;
}

// Runs the layout requests of the application's widgets. Qt's layout, once
// it has laid out its widget, asks the level above to lay out again whether
// or not the widget's hints moved; a card whose status line changed its text
// but not its height would resize every level up to the window. Here the
// request goes up only when the hints the level above reads have changed
// since it last read them. It watches every request, not only a settle's,
// and forgets a widget that is shown or hidden (Qt lays it out then on its
// own), so what it remembers is what the level above last saw. Counts the
// requests delivered, so a quiet round ends a settle.
class LayoutSettler final : public QObject {
public:
    int delivered = 0;

    bool eventFilter(QObject* object, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::ParentChange) &&
            object->isWidgetType()) {
            knownHints().forget(static_cast<QWidget*>(object));
            return false;
        }
        if (type != QEvent::LayoutRequest) return false;
        ++delivered;
        if (!object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        QLayout* layout = widget->layout();
        if (layout == nullptr || widget->isWindow() || !widget->isVisible() ||
            widget->parentWidget() == nullptr) {
            return false;
        }
        // For an explicitly hidden widget Qt's request to the level above
        // goes no further than its own cached hints; the flag is up only
        // while the layout runs, nothing is shown or hidden.
        widget->setAttribute(Qt::WA_WState_Hidden, true);
        layout->activate();
        widget->setAttribute(Qt::WA_WState_Hidden, false);
        const LayoutHints now = layoutHints(*widget);
        const LayoutHints* before = knownHints().find(widget);
        const bool moved = before == nullptr || !(*before == now);
        knownHints().remember(widget, now);
        if (moved) widget->updateGeometry();
        // Qt's own delivery follows: the layout is settled, and the widget's
        // own handling (a scroll area's bars) still runs.
        return false;
    }
};

}  // namespace

void settleLayouts() {
    auto* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // Installed once, for the application's lifetime: the application
    // deletes it, and it goes from the application's filters with it.
    static QPointer<LayoutSettler> settler;
    if (!settler || settler->parent() != application) {
        settler = new LayoutSettler;
        settler->setParent(application);
        application->installEventFilter(settler);
    }
    // A round that delivered nothing leaves nothing posted for the next one:
    // each further round would only walk the posted events again.
    for (int round = 0; round < kLayoutRounds; ++round) {
        const int before = settler->delivered;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (settler->delivered == before) break;
    }
}

}  // namespace quorvel
