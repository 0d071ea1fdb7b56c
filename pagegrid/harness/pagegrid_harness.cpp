// Developer program: the paginated table view with 250 generated rows.
#include "loopshim.h"
#include "screenshot.h"
#include "test_main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("分页表格测试"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    zelq::pagegrid::TestMainWindow window;
    window.show();
    // The window is handed over after it is shown and before the event loop starts.
    zelq::screenshot::arm_from_environment(&window);
    // The event loop's exit code becomes the program's exit status.
    return zelq::loopshim::exec_app(app);
}
