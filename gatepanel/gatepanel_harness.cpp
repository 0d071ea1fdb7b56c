// Developer program: runs the login dialog on its own and prints what it returns.
#include "gatepanel.h"
#include "harness_report.h"
#include "loopshim.h"
#include "screenshot.h"

#include <QApplication>

#include <iostream>

namespace {

void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::cout << line << '\n';
    }
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);

    print_lines(zelq::gatepanel::harness_opening_lines());

    zelq::gatepanel::Gatepanel dialog;
    // The screenshot is armed before the dialog opens, and it is taken from the running dialog.
    zelq::screenshot::arm_from_environment(&dialog);
    // Blocks until the dialog closes and returns its QDialog result code.
    const int result = zelq::loopshim::exec_dialog(dialog);

    // Without an accepted connect, params stays empty and the database list has no entries.
    const auto [params, databases] = dialog.get_result();
    print_lines(zelq::gatepanel::harness_result_lines(result == QDialog::Accepted, params, databases));
    // Exits 0 whether the dialog was accepted or cancelled; the outcome is only in the printed
    // lines.
    return 0;
}
