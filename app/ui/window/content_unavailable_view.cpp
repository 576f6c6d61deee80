#include "app/ui/window/content_unavailable_view.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

ContentUnavailableView::ContentUnavailableView(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(240);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    symbol_ = new QLabel;
    symbol_->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol_);
    title_ = plainLabel();
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = fontFor(TextStyle::headline, title_->font(), true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title_->setFont(titleFont);
    layout->addWidget(title_);
    description_ = plainLabel();
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    applyTextLook(description_, ColourRole::secondary, TextStyle::body, false,
                  description_->font());
    layout->addWidget(description_);
    layout->addStretch(1);
}

void ContentUnavailableView::setSymbol(const std::string& symbol) {
    countWidgetWrite();
    symbol_->setPixmap(symbolPixmap(symbol, ColourRole::secondary, 40));
}

}  // namespace quorvel
