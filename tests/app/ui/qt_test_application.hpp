#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace quorvel::testing {

// One QApplication for the whole test binary (offscreen platform). It is never
// destroyed: tearing it down among the exit-time destructors of other statics
// crashes inside Qt.
inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "quorvel_ui_tests";
    static char* argv[] = {name, nullptr};
    // Widgets are tested without a display server unless a test run asks for one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Runs the event loop until `done` holds, or until a generous guard expires so
// a broken test fails instead of hanging. Returns whether `done` held.
inline bool runEventsUntil(const std::function<bool()>& done, int guardMilliseconds = 5000) {
    qtApplication();
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(guardMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Handles everything already queued, including deferred deletions.
inline void drainEvents() {
    qtApplication();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace quorvel::testing
