#pragma once

#include <QBoxLayout>
#include <QWidget>
#include <utility>
#include <vector>

#include "app/ui/widget_updates.hpp"

namespace quorvel {

// The rows of a list shown in a box layout of their own, one widget per
// key: a row whose key stays keeps its widget (so focus, an open menu and
// the pointer's hover survive an update), a new key gets a new widget, a key
// that went retires its widget. Rows are kept in the order of the keys.
// Keys compare with ==; equal keys are matched in order. GUI thread only.
template <class Key, class Row>
class KeyedRows {
public:
    explicit KeyedRows(QLayout* layout) : layout_(layout) {}

    // `make(i)` builds the widget of keys[i]; `apply(row, i)` shows it.
    template <class Make, class Apply>
    void update(const std::vector<Key>& keys, Make make, Apply apply) {
        std::vector<std::pair<Key, Row*>> next;
        next.reserve(keys.size());
        std::vector<bool> taken(rows_.size(), false);
        bool changed = keys.size() != rows_.size();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            Row* row = nullptr;
            for (std::size_t j = 0; j < rows_.size(); ++j) {
                if (!taken[j] && rows_[j].first == keys[i]) {
                    taken[j] = true;
                    row = rows_[j].second;
                    changed = changed || j != i;
                    break;
                }
            }
            if (row == nullptr) {
                countWidgetWrite();
                row = make(i);
                changed = true;
            }
            next.emplace_back(keys[i], row);
        }
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            if (taken[j]) continue;
            countWidgetWrite();
            // The row may be the one whose click is being handled: it goes
            // once control is back in the event loop.
            layout_->removeWidget(rows_[j].second);
            rows_[j].second->hide();
            rows_[j].second->deleteLater();
        }
        if (changed) {
            for (auto& [key, row] : next) layout_->removeWidget(row);
            for (auto& [key, row] : next) {
                layout_->addWidget(row);
                if (row->isHidden()) row->show();
            }
        }
        rows_ = std::move(next);
        for (std::size_t i = 0; i < rows_.size(); ++i) apply(rows_[i].second, i);
    }

    const std::vector<std::pair<Key, Row*>>& rows() const { return rows_; }

private:
    QLayout* layout_;
    std::vector<std::pair<Key, Row*>> rows_;
};

}  // namespace quorvel
