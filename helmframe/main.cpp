// The helmframe program: login, main window, event loop.
#include "application_entry.h"
#include "termaid.h"

#include <QApplication>

int main(int argc, char** argv) {
    using namespace zelq::helmframe;
    // `helmframe | head`, a logger that died: lines that cannot be written are dropped.
    termaid::ignore_broken_pipe();
    if (const int status = run_startup_check(); status != 0) {
        return status;
    }
    set_application_attributes();
    prepare_console();
    QApplication app(argc, argv);
    prepare_application(app);
    return run_application(app);
}
