// Developer program: the database workspace under a form of server parameters.
//
// The form starts from PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE when they are set.
// With ZELQ_HARNESS_CONNECT=1 it connects at once, and ZELQ_HARNESS_TAB names the tab to show
// (for pictures of a filled database).
#include "loopshim.h"
#include "screenshot.h"
#include "table_headers.h"
#include "test_main_window.h"
#include "zelq_multi_table_widget.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

namespace {

void prefill_from_environment(zelq::sheafpanel::TestMainWindow& window) {
    const auto fill = [](QLineEdit* edit, const char* variable) {
        if (qEnvironmentVariableIsSet(variable)) {
            edit->setText(qEnvironmentVariable(variable));
        }
    };
    fill(window.host_edit, "PGHOST");
    fill(window.user_edit, "PGUSER");
    fill(window.password_edit, "PGPASSWORD");
    fill(window.database_edit, "PGDATABASE");
    bool valid = false;
    const int port = qEnvironmentVariableIntValue("PGPORT", &valid);
    if (valid) {
        window.port_spin->setValue(port);
    }
}

void show_tab(zelq::sheafpanel::TestMainWindow& window, const QString& key) {
    const auto& configs = zelq::sheafpanel::table_configs;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        if (QString::fromStdString(configs[i].key) == key) {
            window.multi_table_widget->tab_widget->setCurrentIndex(static_cast<int>(i));
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);
    QApplication::setApplicationName("ZELQ多表格Tab控件");
    QApplication::setApplicationVersion("1.0.0");

    zelq::sheafpanel::TestMainWindow window;
    prefill_from_environment(window);
    window.show();
    if (qEnvironmentVariable("ZELQ_HARNESS_CONNECT") == "1") {
        QTimer::singleShot(0, &window, [&window] {
            window.apply_connection(false);
            show_tab(window, qEnvironmentVariable("ZELQ_HARNESS_TAB"));
        });
    }
    if (zelq::screenshot::arm_from_environment(&window)) {
        window.move(0, 0);  // the whole window on the picture's screen
    }
    return zelq::loopshim::exec_app(app);
}
