// Watchmere: the console's program. The main window's load step runs, the splash shows until it
// closes, then the main window shows; its first layout connects to the service.
#include <QApplication>

#include "console/common/console_state.h"
#include "console/common/console_style.h"
#include "console/common/frm_splash.h"
#include "console/window/frm_start.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    watchmere::InstallConsoleStyle();
    watchmere::InstallServiceActivator();
    int result = 0;
    {
        watchmere::FrmStart window;
        window.Form_Load();
        {
            watchmere::FrmSplash splash;
            splash.exec();
        }
        window.show();
        // The first layout's status poll may already have ended the program.
        if (!window.Ended()) {
            result = QApplication::exec();
        }
    }
    // Every service object is released while the object RPC still runs.
    watchmere::State() = watchmere::ConsoleState{};
    return result;
}
