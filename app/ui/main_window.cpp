/*
 * Assembles the application's main window and keeps it equal to a presentation computed from the
 * model's snapshot and the window's own view state. A control's command goes through the shared
 * sink to perform and run, which execute it, fetch a fresh snapshot and render; a snapshot pushed
 * from outside enters through apply and ends in the same render. Until a first snapshot exists,
 * render does nothing. The sidebar and detail column are written when the presentation changes,
 * while the overlay, dialogs and sheets are handed their part on each render.
 */
#include "app/ui/main_window.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/code_entry_sheet.hpp"
#include "app/ui/window/confirmation_dialog.hpp"
#include "app/ui/window/connection_readiness_sheet.hpp"
#include "app/ui/window/control_center/control_center_sheet.hpp"
#include "app/ui/window/detail_column.hpp"
#include "app/ui/window/file_dialog_save_path_provider.hpp"
#include "app/ui/window/host_sidebar.hpp"
#include "app/ui/window/permission_assistant_overlay.hpp"
#include "app/ui/window/qr_invitation_sheet.hpp"
#include "app/ui/window/removal_guide_sheet.hpp"
#include "app/ui/window/sheet_host.hpp"

namespace quorvel {

namespace W = MainWindowTexts;

MainWindow::MainWindow(HostWindowActions& actions, SavePathProvider* savePaths)
    : actions_(actions) {
    // A provider passed in stays the caller's and must outlive the window, which keeps a plain
    // pointer to it; the fallback is owned through ownSavePaths_.
    if (savePaths == nullptr) {
        ownSavePaths_ = std::make_unique<FileDialogSavePathProvider>(this);
        savePaths = ownSavePaths_.get();
    }
    savePaths_ = savePaths;
    setObjectName(qs(W::identifier));
    setWindowTitle(qs(W::title));
    setMinimumSize(W::minimumWidth, W::minimumHeight);
    resize(W::defaultWidth, W::defaultHeight);

    const CommandSink sink = [this](const HostWindowCommand& command) { perform(command); };
    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName(QStringLiteral("host.split"));
    splitter_->setChildrenCollapsible(false);
    sidebar_ = new HostSidebar(sink);
    sidebar_->setMinimumWidth(W::sidebarMinimumWidth);
    sidebar_->setMaximumWidth(W::sidebarMaximumWidth);
    detail_ = new DetailColumn(sink, makeWorkspacePage);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({W::sidebarIdealWidth, W::defaultWidth - W::sidebarIdealWidth});
    // The permission assistant lies over the split view: both are children
    // of the central widget, the assistant outside its layout.
    auto* central = new QWidget;
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->addWidget(splitter_);
    setCentralWidget(central);

    // Dialogs get run itself instead of the sink, so their steps receive the command context
    // directly and are still followed by a fresh snapshot and a render.
    dialogs_ = std::make_unique<ConfirmationDialogHost>(
        this, [this](const std::function<void(HostWindowCommandContext)>& step) { run(step); });
    sheets_ = std::make_unique<SheetHost>(this, sink);
    sheets_->setFactory(HostSheetID::codeEntry, [](QWidget* window, const CommandSink& sheetSink) {
        return std::make_unique<CodeEntrySheet>(window, sheetSink);
    });
    sheets_->setFactory(HostSheetID::qrInvitation,
                        [this](QWidget* window, const CommandSink& sheetSink) {
                            // The clock is looked up through the window at each call, so
                            // setWallClock also reaches a sheet that already exists.
                            return std::make_unique<QRInvitationSheet>(
                                window, sheetSink, [this] { return wallClock_(); });
                        });
    sheets_->setFactory(
        HostSheetID::removalGuide, [](QWidget* window, const CommandSink& sheetSink) {
            // The install folder is where this very executable lies.
            return std::make_unique<RemovalGuideSheet>(
                window, sheetSink, QCoreApplication::applicationDirPath().toStdString());
        });
    sheets_->setFactory(HostSheetID::connectionReadiness,
                        [](QWidget* window, const CommandSink& sheetSink) {
                            return std::make_unique<ConnectionReadinessSheet>(window, sheetSink);
                        });
    sheets_->setFactory(HostSheetID::controlCenter, [this](QWidget* window,
                                                           const CommandSink& sheetSink) {
        auto sheet = std::make_unique<ControlCenterSheet>(window, sheetSink);
        // Its two confirmations open over it while it is up.
        setControlCenterSheet(sheet.get());
        // Without this the dialogs would keep a pointer to a deleted sheet as the place to open
        // over.
        connect(sheet.get(), &QObject::destroyed, this, [this] { setControlCenterSheet(nullptr); });
        return sheet;
    });
    assistant_ = new PermissionAssistantOverlay(central, sink);

    // Every activation asks the model again; whether the assistant opens is
    // the model's decision.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) actions_.presentPermissionSetupIfNeeded();
            });
}

// The order of the two matters as well: destroying the control center sheet runs the handler that
// calls into dialogs_, which therefore still has to exist.
MainWindow::~MainWindow() {
    // The dialogs and sheets go before the widgets they stand over.
    sheets_.reset();
    dialogs_.reset();
}

// Null for an id without a menu entry, which includes any id before the first apply has built the
// menus.
QAction* MainWindow::commandAction(HostCommandID id) const {
    auto found = commands_.find(id);
    return found == commands_.end() ? nullptr : found->second;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (onAppear) onAppear();
}

void MainWindow::setPageFactory(WorkspacePageFactory pages) {
    detail_->setPageFactory(std::move(pages));
    // Forces the next render to write the sidebar and detail column even if the presentation is
    // equal, so the new pages get their content. Without a snapshot the flag waits for the first
    // one.
    rendered_ = false;
    render();
}

void MainWindow::setWallClock(std::function<std::chrono::system_clock::time_point()> now) {
    wallClock_ = std::move(now);
}

void MainWindow::setControlCenterSheet(QWidget* sheet) {
    dialogs_->setControlCenterSheet(sheet);
}

// Title, shortcuts, separator and menu are taken over here; apply itself changes just the enabled
// state of the stored actions.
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
        // onCommand is looked up when the action fires, so it may be set after the menus exist;
        // while it is empty the action does nothing.
        connect(action, &QAction::triggered, this, [this, id = command.id] {
            if (onCommand) onCommand(id);
        });
        commands_[command.id] = action;
    }
    application->addSeparator();
    // Not stored in commands_, so the model's command list cannot disable it.
    auto* quit = application->addAction(QStringLiteral("Brelvane 종료"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, [this] {
        if (onQuit) onQuit();
    });
}

void MainWindow::apply(HostWindowSnapshot snapshot,
                       const std::vector<HostCommandPresentation>& commands) {
    if (commands_.empty()) buildMenus(commands);
    for (const auto& command : commands) {
        auto* action = commandAction(command.id);
        // A command that had no entry when the menus were built is skipped. Comparing first keeps
        // unchanged actions out of the write count.
        if (action != nullptr && action->isEnabled() != command.enabled) {
            countWidgetWrite();
            action->setEnabled(command.enabled);
        }
    }
    snapshot_ = std::move(snapshot);
    render();
}

void MainWindow::perform(const HostWindowCommand& command) {
    // A copy: a render during the command (a save dialog's own event loop)
    // replaces the presentation the command came from.
    run([command](HostWindowCommandContext context) { performWindowCommand(command, context); });
}

// Takes no new snapshot: the current one is presented again with the changed view state. Before
// the first snapshot the change is kept and shows once one arrives.
void MainWindow::updateViewState(const std::function<void(HostRootViewState&)>& change) {
    change(viewState_);
    render();
}

void MainWindow::run(const std::function<void(HostWindowCommandContext)>& step) {
    if (!snapshot_) snapshot_ = actions_.windowSnapshot();
    step({viewState_, *snapshot_, actions_, *savePaths_});
    refresh();
}

void MainWindow::refresh() {
    snapshot_ = actions_.windowSnapshot();
    render();
}

void MainWindow::render() {
    if (!snapshot_) return;
    // Runs before presenting, so a change it makes to the view state is part of this same render.
    selectionHook_.observe(viewState_, snapshot_->controlCenterNodes);
    HostWindowPresentation next = presentHostWindow(*snapshot_, viewState_);
    // An unchanged window writes nothing.
    if (!rendered_ || !(next == presentation_)) {
        // The flag makes the first render write even if its result equals the default-built
        // presentation_.
        rendered_ = true;
        sidebar_->apply(next.sidebar);
        detail_->apply(next);
        presentation_ = std::move(next);
    }
    // The assistant and the sheets stand outside the comparison because they also read the
    // snapshot, which can change while the presentation stays equal.
    assistant_->apply(presentation_.permissionAssistantShown, *snapshot_);
    dialogs_->apply(presentation_.dialogs);
    sheets_->apply(presentation_.sheets, *snapshot_, viewState_);
}

}  // namespace quorvel
