#include "app/ui/main_window.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/symbol_icon.hpp"
#include "app/ui/widget_updates.hpp"

namespace quorvel {

namespace W = MainWindowTexts;

MainWindow::MainWindow() {
    setObjectName(qs(W::identifier));
    setWindowTitle(qs(W::title));
    setMinimumSize(W::minimumWidth, W::minimumHeight);
    resize(W::defaultWidth, W::defaultHeight);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(14);

    auto* title = new QLabel(qs(W::title));
    auto titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    title->setFont(titleFont);
    layout->addWidget(title);

    statusMessage_ = plainLabel();
    statusMessage_->setObjectName(QStringLiteral("host.main.status-message"));
    statusMessage_->setWordWrap(true);
    auto statusFont = statusMessage_->font();
    statusFont.setPointSizeF(statusFont.pointSizeF() * 1.15);
    statusMessage_->setFont(statusFont);
    layout->addWidget(statusMessage_);

    permissionGuidance_ = plainLabel();
    permissionGuidance_->setObjectName(QStringLiteral("host.main.permission-guidance"));
    permissionGuidance_->setWordWrap(true);
    permissionGuidance_->setStyleSheet(
        QStringLiteral("color: %1;").arg(toneColor(PanelTone::secondary).name()));
    layout->addWidget(permissionGuidance_);

    auto* readiness = new QWidget;
    readiness->setObjectName(QStringLiteral("host.main.readiness"));
    readinessLayout_ = new QVBoxLayout(readiness);
    readinessLayout_->setContentsMargins(0, 12, 0, 0);
    readinessLayout_->setSpacing(10);
    layout->addWidget(readiness);
    layout->addStretch(1);
    scroll->setWidget(content);
    setCentralWidget(scroll);
}

QAction* MainWindow::commandAction(HostCommandID id) const {
    auto found = commands_.find(id);
    return found == commands_.end() ? nullptr : found->second;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (onAppear) onAppear();
}

void MainWindow::buildMenus(const std::vector<HostCommandPresentation>& commands) {
    auto* application = menuBar()->addMenu(qs(HostCommandTexts::applicationMenu));
    auto* safety = menuBar()->addMenu(qs(HostCommandTexts::safetyMenu));
    for (const auto& command : commands) {
        auto* menu = command.menu == HostCommandMenu::application ? application : safety;
        if (command.separatorBefore) menu->addSeparator();
        auto* action = menu->addAction(qs(command.title));
        QList<QKeySequence> shortcuts;
        for (const auto& shortcut : command.shortcuts) {
            shortcuts.append(QKeySequence(qs(shortcut), QKeySequence::PortableText));
        }
        action->setShortcuts(shortcuts);
        // The recovery must work from any of the application's windows.
        action->setShortcutContext(Qt::ApplicationShortcut);
        connect(action, &QAction::triggered, this, [this, id = command.id] {
            if (onCommand) onCommand(id);
        });
        commands_[command.id] = action;
    }
    application->addSeparator();
    auto* quit = application->addAction(QStringLiteral("Brelvane 종료"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, [this] {
        if (onQuit) onQuit();
    });
}

void MainWindow::apply(const MainWindowPresentation& presentation,
                       const std::vector<HostCommandPresentation>& commands) {
    if (commands_.empty()) buildMenus(commands);
    for (const auto& command : commands) {
        auto* action = commandAction(command.id);
        if (action != nullptr && action->isEnabled() != command.enabled) {
            action->setEnabled(command.enabled);
        }
    }
    if (rendered_ && presentation == presentation_) return;
    presentation_ = presentation;
    rendered_ = true;

    setTextIfChanged(statusMessage_, qs(presentation.statusMessage));
    setTextIfChanged(permissionGuidance_, qs(presentation.permissionGuidance));

    // Rows are keyed by their check; the set of checks rarely changes.
    bool sameKeys = readinessRows_.size() == presentation.readinessRows.size();
    for (std::size_t i = 0; sameKeys && i < readinessRows_.size(); ++i) {
        sameKeys = readinessRows_[i].first == presentation.readinessRows[i].key;
    }
    if (!sameKeys) {
        for (auto& [key, row] : readinessRows_) {
            row.widget->hide();
            row.widget->deleteLater();
        }
        readinessRows_.clear();
        for (const auto& check : presentation.readinessRows) {
            auto* widget = new QWidget;
            widget->setObjectName(QStringLiteral("host.main.readiness.") + qs(check.key));
            auto* line = new QHBoxLayout(widget);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(10);
            auto* symbol = new QLabel;
            symbol->setFixedWidth(24);
            line->addWidget(symbol, 0, Qt::AlignTop);
            auto* text = new QVBoxLayout;
            text->setSpacing(2);
            auto* title = plainLabel();
            auto font = title->font();
            font.setBold(true);
            title->setFont(font);
            auto* detail = plainLabel();
            detail->setWordWrap(true);
            text->addWidget(title);
            text->addWidget(detail);
            line->addLayout(text, 1);
            readinessLayout_->addWidget(widget);
            readinessRows_.push_back({check.key, {widget, symbol, title, detail}});
        }
    }
    for (std::size_t i = 0; i < presentation.readinessRows.size(); ++i) {
        const auto& check = presentation.readinessRows[i];
        auto& row = readinessRows_[i].second;
        if (row.symbol->property("symbol").toString() != qs(check.symbol)) {
            row.symbol->setProperty("symbol", qs(check.symbol));
            row.symbol->setPixmap(symbolIcon(check.symbol).pixmap(20, 20));
        }
        setTextIfChanged(row.title, qs(check.title));
        setTextIfChanged(row.detail, qs(check.detail));
    }
}

}  // namespace quorvel
