// Developer program: the main window, the delete dialog or an export's progress dialog on the
// server named by ZELQ_TEST_PGHOST, ZELQ_TEST_PGPORT, ZELQ_TEST_PGUSER and ZELQ_TEST_PGPASSWORD
// (scripts/screenshots sets them), with a sample database zelq_plant_a (made when missing)
// and a second one, zelq_plant_b, that another session keeps open.
//
//   helmframe_harness [main|delete-dialog|progress]
#include "pq_connect.h"
#include "application_entry.h"
#include "delete_database_dialog.h"
#include "export_progress_dialog.h"
#include "helmframe_window.h"
#include "pq_statement.h"
#include "sample_data.h"
#include "screenshot.h"
#include "shelfview.h"
#include "table_tab_widget.h"
#include "zelq_multi_table_widget.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <iostream>

namespace {

using namespace zelq;

// Unset and empty variables both give the fallback, so a variable exported as empty does not clear
// a setting.
std::string variable(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

zelq::connection_params login_from_environment() {
    zelq::connection_params login;
    login.host = variable("ZELQ_TEST_PGHOST", "127.0.0.1");
    // std::stoi throws when the port variable is not a number.
    login.port = std::stoi(variable("ZELQ_TEST_PGPORT", "22400"));
    login.user = variable("ZELQ_TEST_PGUSER", "postgres");
    login.password = variable("ZELQ_TEST_PGPASSWORD", "");
    // Every login starts on the maintenance database; the sample databases are reached through
    // copies of this record that carry another database name.
    login.database = "postgres";
    return login;
}

// Creates `name` from the template with the sample rows, unless it exists.
void ensure_sample_database(const zelq::connection_params& login, const std::string& name) {
    hostlink::PostgreSQLConnection admin(login);
    admin.connect();
    // An existing database is left as it is, rows included, so repeated runs reuse it.
    if (admin.has_database(name)) {
        return;
    }
    admin.create_database(name);
    zelq::connection_params target = login;
    target.database = name;
    hostlink::PostgreSQLConnection database(target);
    database.connect();
    // The sample script runs on the raw connection while its recursive lock is held, so no other
    // user of that connection interleaves statements.
    std::lock_guard<std::recursive_mutex> lock(database.connection_lock);
    run_script(database.connection(), helmframe::SAMPLE_DATA_SQL);
}

// A client session on `database` that stays open while the program runs.
PgConnPtr open_session(const zelq::connection_params& login, const std::string& database) {
    zelq::connection_params session = zelq::with_database(login, database);
    // The application_name set here is what the delete dialog's session list shows on its 应用程序
    // line.
    session.extra.emplace_back("application_name", "zelq-report-worker");
    return zelq::open_connection(session);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelq::helmframe;
    const std::string mode = argc > 1 ? argv[1] : "main";
    // A missing argument means main; an unknown mode exits with 2 before any Qt or server work.
    if (mode != "main" && mode != "delete-dialog" && mode != "progress") {
        std::cerr << "usage: helmframe_harness [main|delete-dialog|progress]" << std::endl;
        return 2;
    }
    // Called before the QApplication is constructed, which is where Qt needs application
    // attributes to be set.
    set_application_attributes();
    QApplication app(argc, argv);
    prepare_application(app);

    const zelq::connection_params login = login_from_environment();
    // A server that cannot be reached, or that refuses a creation, ends the harness with exit code
    // 1 before any window appears.
    try {
        ensure_sample_database(login, "zelq_plant_a");
        ensure_sample_database(login, "zelq_plant_b");
    } catch (const std::exception& failure) {
        std::cerr << "helmframe_harness: " << failure.what() << std::endl;
        return 1;
    }
    // Held until main returns, so zelq_plant_b always has a foreign session for the dialog to
    // list.
    PgConnPtr other_session = open_session(login, "zelq_plant_b");

    if (mode == "delete-dialog") {
        // The dialog targets the database with the held session and opens with the keyword already
        // typed, so its Ok state shows without input.
        DeleteDatabaseDialog dialog("zelq_plant_b", login, "delete");
        dialog.confirm_edit->setText("DELETE");
        dialog.show();
        zelq::screenshot::arm_from_environment(&dialog);
        return app.exec();
    }

    // The window starts with a fixed list of databases rather than one read from the server.
    HelmframeWindow window(login, {"postgres", "zelq_plant_a", "zelq_plant_b"});
    window.show();
    if (mode == "main") {
        // The raw samples, newest first.
        QTabWidget* tabs = window.multi_table_widget->tab_widget;
        // No loop break exists, so the last tab named tsdata wins; when no tab matches, the
        // current tab stays as it is.
        for (int index = 0; index < tabs->count(); ++index) {
            auto* tab = qobject_cast<zelq::sheafpanel::TableTabWidget*>(tabs->widget(index));
            if (tab != nullptr && tab->table_name == QLatin1String("tsdata")) {
                tabs->setCurrentIndex(index);
            }
        }
        zelq::screenshot::arm_from_environment(&window);
        return app.exec();
    }

    // The export writes into a temporary directory that is removed when main returns.
    QTemporaryDir output;
    zelq::shelfview::export_params params;
    params.end = QDateTime::currentDateTime();
    params.start = params.end.addDays(-1);
    params.output_dir = output.path();
    params.export_name = QStringLiteral("zelq_plant_a_demo");
    window.shelfview->start_export("zelq_plant_a", params);
    // The dialog is found only if start_export created it as a child of the Shelfview before
    // returning; otherwise the harness exits with 1.
    auto* progress = window.shelfview->findChild<zelq::shelfview::ExportProgressDialog*>();
    if (progress == nullptr) {
        std::cerr << "helmframe_harness: no progress dialog" << std::endl;
        return 1;
    }
    zelq::screenshot::arm_from_environment(progress);
    return app.exec();
}
