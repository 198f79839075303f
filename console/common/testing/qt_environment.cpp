// One QApplication on the offscreen platform for the whole test program, made before the first test
// and kept until the program ends (Qt allows one per process).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "console/common/console_style.h"

// Qt's font set-up keeps fontconfig's caches for the life of the process, and on a real display
// (xcb) its platform plug-in keeps a D-Bus connection's buffer; LeakSanitizer would report them at
// exit in every test program that makes a widget. Exported: the sanitizer runtime looks the hook up
// dynamically, and the build hides symbols by default.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\n";
}

// GCC 12's LeakSanitizer, on this glibc, can crash at exit while it walks a thread's dynamic TLS
// blocks (those of the in-process servers these programs load), before it reports anything. It
// then scans no TLS at all: that can only add reports, never hide one, and the one it adds (glib's
// per-thread main context, held from TLS) is suppressed above.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "use_tls=0";
}

// Qt's own worker threads (its pooled threads for fonts and images, and on a real display the xcb
// plug-in's event reader, which hands each event to the main thread, and the D-Bus thread, whose glib
// main context wakes through an eventfd the main thread writes) synchronise inside Qt, libxcb and
// glib, which are not built with ThreadSanitizer, so their accesses look unsynchronised to it.
// Reports whose stacks run through those libraries are not ours to act on.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6XcbQpa.so\nrace:libglib-2.0.so\n";
}

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "watchmere_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        watchmere::InstallConsoleStyle();
    }

private:
    QApplication* app_ = nullptr;  // lives until exit: widgets of static forms may outlive the tests
};

[[maybe_unused]] const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
