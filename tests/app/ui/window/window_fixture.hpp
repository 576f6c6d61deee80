#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <memory>

#include "app/ui/main_window.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/confirmation_dialog.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"
#include "tests/app/ui/window/window_test_display.hpp"

namespace quorvel::testing {

// The main window over the scripted model, shown on the private display.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_WINDOW_DISPLAY();
        WindowTestDisplay::instance().application();
        actions.window.state.statusMessage = "주변 기기를 찾는 중입니다.";
        window = std::make_unique<MainWindow>(actions, &savePaths);
        render();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The window manager activates it: that activation's question to
        // the model is the start, not part of what a test checks.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        actions.calls.clear();
    }
    void TearDown() override {
        window.reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The model published: the window renders the scripted snapshot.
    void render() { window->apply(actions.window, presentHostCommands({})); }
    void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    template <class Widget>
    Widget* find(const QString& objectName) const {
        return window->findChild<Widget*>(objectName);
    }
    template <class Widget>
    Widget* find(const char* objectName) const {
        return find<Widget>(QString::fromUtf8(objectName));
    }

    // The first widget of the type whose accessible name is `name`, as an
    // outside client finds it.
    template <class Widget>
    Widget* named(const QString& name, QObject* root = nullptr) const {
        for (auto* widget : (root ? root : window.get())->findChildren<Widget*>()) {
            if (widget->accessibleName() == name) return widget;
        }
        return nullptr;
    }
    template <class Widget>
    Widget* named(const char* name, QObject* root = nullptr) const {
        return named<Widget>(QString::fromUtf8(name), root);
    }

    FakeWindowActions actions;
    ScriptedSavePaths savePaths;
    std::unique_ptr<MainWindow> window;
};

}  // namespace quorvel::testing
