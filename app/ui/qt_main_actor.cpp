#include "app/ui/qt_main_actor.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

namespace quorvel {

QtMainActor::QtMainActor(QObject* context)
    : context_(context != nullptr ? context : QCoreApplication::instance()) {}

void QtMainActor::post(std::function<void()> task) {
    QObject* context = context_.data();
    if (context == nullptr) return;
    // A queued call runs on the context's thread, after every call queued before it.
    QMetaObject::invokeMethod(
        context, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

TaskHandle QtMainActor::postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Rounded up: a timeout never fires before its time.
    auto nanoseconds = std::max<std::int64_t>(0, delay.count());
    auto milliseconds = (nanoseconds + 999'999) / 1'000'000;
    auto interval =
        static_cast<int>(std::min<std::int64_t>(milliseconds, std::numeric_limits<int>::max()));
    // Timers must be started on the thread that runs them, so the start is a task too.
    post([context = context_, interval, cancelled, task = std::move(task)]() mutable {
        if (cancelled->load() || context.isNull()) return;
        QTimer::singleShot(interval, Qt::PreciseTimer, context.data(),
                           [cancelled, task = std::move(task)] {
                               if (!cancelled->load()) task();
                           });
    });
    return TaskHandle(cancelled);
}

std::uint64_t QtMainActor::now() const {
    return clock_.uptimeNanoseconds();
}

bool QtMainActor::runsTasksInCurrentSequence() const {
    QObject* context = context_.data();
    return context != nullptr && context->thread() == QThread::currentThread();
}

}  // namespace quorvel
