// quorvel-display-fixture: a Qt window fullscreen on one named screen (a
// compositor's output) that paints the software display's test pattern and
// writes every input event it receives to its standard output, one line
// each, in the words of the X input fixture, so a test, a demo or a bench can
// see both what the host captures and what an application gets from the
// host's injected input:
//
//   ready output=HEADLESS-2 width=1366 height=1024 pid=1234
//   enter x=682 y=511
//   motion x=1365 y=1023 state=0
//   button-press button=1 x=1365 y=1023 state=0
//   scroll x=1365 y=1023 angle_x=0 angle_y=120 state=0 pixel_x=0 pixel_y=0 phase=0
//   key-press keycode=43 state=1 text=H
//
// Coordinates are the window's (its top-left pixel is 0, 0); the pattern
// carries the serial number given and the index of each painted frame. It
// runs on Wayland unless QT_QPA_PLATFORM names another platform (xcb under an
// X server), until its display goes away or it is signalled.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/display-fixture/pattern_window.hpp"

namespace {

volatile std::sig_atomic_t stopping = 0;

int usage() {
    std::fprintf(stderr,
                 "usage: quorvel-display-fixture [--output NAME] [--serial N] [--rate HZ]\n");
    return 2;
}

bool parseNumber(const char* text, unsigned long maximum, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && value <= maximum;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    unsigned long serialNumber = 0;
    unsigned long rate = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else if (argument == "--serial" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 0xFFFF'FFFFul, serialNumber)) return usage();
        } else if (argument == "--rate" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 1000, rate) || rate == 0) return usage();
        } else {
            return usage();
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication application(argc, argv);

    QScreen* screen = QGuiApplication::primaryScreen();
    if (!output.empty()) {
        screen = nullptr;
        std::string names;
        for (QScreen* candidate : QGuiApplication::screens()) {
            const std::string name = candidate->name().toStdString();
            if (name == output) screen = candidate;
            names += (names.empty() ? "" : ", ") + name;
        }
        if (screen == nullptr) {
            std::fprintf(stderr, "quorvel-display-fixture: no screen named %s (there are: %s)\n",
                         output.c_str(), names.c_str());
            return 1;
        }
    }
    if (screen == nullptr) {
        std::fprintf(stderr, "quorvel-display-fixture: the display has no screen\n");
        return 1;
    }

    quorvel::PatternWindow window(static_cast<std::uint32_t>(serialNumber), static_cast<int>(rate));
    // The screen first: a fullscreen request names the output of the
    // window's screen.
    window.setScreen(screen);
    window.setGeometry(screen->geometry());
    window.showFullScreen();

    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &application, [] {
        if (stopping) QGuiApplication::quit();
    });
    watch.start(100);
    return QGuiApplication::exec();
}
