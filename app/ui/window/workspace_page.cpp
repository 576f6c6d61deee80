/*
 * Chooses and builds the page for a workspace, handing the caller sole ownership through a
 * `unique_ptr`. Five workspaces have pages of their own, and each of these gets the command sink.
 * Any other value gets a page with a single fixed note, which takes no sink because it issues no
 * commands.
 */
#include "app/ui/window/workspace_page.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/advanced/advanced_page.hpp"
#include "app/ui/window/connect_page.hpp"
#include "app/ui/window/displays/displays_page.hpp"
#include "app/ui/window/home_page.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/sound/sound_page.hpp"

namespace quorvel {

namespace {

// A workspace whose own sections are not part of the window yet: its header
// stays, and the page says so.
class PendingWorkspacePage final : public WorkspacePage {
public:
    explicit PendingWorkspacePage(HostWorkspace workspace) {
        // The object name ends in the workspace's case name, so placeholder pages for different
        // workspaces can be told apart by name.
        setObjectName(QStringLiteral("host.page.") + qs(caseName(workspace)));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* note = plainLabel();
        note->setWordWrap(true);
        note->setText(QStringLiteral("이 작업 공간의 기능은 아직 제공되지 않습니다."));
        applyTextLook(note, ColourRole::secondary, TextStyle::body, false, note->font());
        layout->addWidget(note);
    }
    // The note is set once in the constructor and depends on no presentation, so updates have
    // nothing to change.
    void apply(const HostWindowPresentation&) override {}
};

}  // namespace

std::unique_ptr<WorkspacePage> makeWorkspacePage(HostWorkspace workspace, const CommandSink& sink) {
    switch (workspace) {
        case HostWorkspace::overview:
            return std::make_unique<HomePage>(sink);
        case HostWorkspace::connect:
            return std::make_unique<ConnectPage>(sink);
        case HostWorkspace::displays:
            return std::make_unique<DisplaysPage>(sink);
        case HostWorkspace::audio:
            return std::make_unique<SoundPage>(sink);
        case HostWorkspace::advanced:
            return std::make_unique<AdvancedPage>(sink);
    }
    // Reached by values without a case above. A new enumerator therefore shows the note until it
    // is given its own case.
    return std::make_unique<PendingWorkspacePage>(workspace);
}

}  // namespace quorvel
