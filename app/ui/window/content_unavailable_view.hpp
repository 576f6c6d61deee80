#pragma once

#include <QWidget>
#include <string>

class QLabel;

namespace quorvel {

// An empty state in place of a list: a large symbol, a title and a
// description, centred, at least 240 pixels high. GUI thread only.
class ContentUnavailableView : public QWidget {
public:
    explicit ContentUnavailableView(QWidget* parent = nullptr);

    void setSymbol(const std::string& symbol);
    QLabel* title() const { return title_; }
    QLabel* description() const { return description_; }

private:
    QLabel* symbol_;
    QLabel* title_;
    QLabel* description_;
};

}  // namespace quorvel
