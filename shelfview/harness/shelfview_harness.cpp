// Developer program: shows one window of the database list deliverable, for a look or a
// picture (ZELQ_SCREENSHOT).
//
//   shelfview_harness list | create-dialog | create-import-dialog | export-dialog | export-progress |
//                     import-progress
//
// The two progress windows follow a real run against the server named by ZELQ_TEST_PGHOST,
// ZELQ_TEST_PGPORT, ZELQ_TEST_PGUSER and ZELQ_TEST_PGPASSWORD (scripts/screenshots starts one):
// the harness fills a scratch database, starts the run and holds it at a chosen point (the
// third of six chunks, the third NPZ file) until the window closes.
#include "bundlesave_module.h"
#include "create_and_import_dialog.h"
#include "create_database_dialog.h"
#include "export_database_dialog.h"
#include "export_pipeline.h"
#include "export_progress_dialog.h"
#include "import_progress_dialog.h"
#include "screenshot.h"
#include "shelfview.h"
#include "test_server.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using namespace zelq::shelfview;
using zelq::testing::exec;

// Start of the seeded data. Each seeded row lies within one day of it: the last of 200000 rows is
// at 199999 × 0.432 = 86399.568 s. That is why whole_range and the import run's export both end at
// kDataStart + 86400.
constexpr qint64 kDataStart = 1704067200;  // 2024-01-01 00:00:00 UTC

// Holds a run's thread at its chosen point until released.
class Gate {
public:
    // Waits on the condition with a predicate, so spurious wakeups are ignored. A release that
    // came before the hold lets it return at once. Once released, the gate stays open and every
    // later hold passes.
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        released_changed_.wait(lock, [this] { return released_; });
    }
    void release() {
        {
            // The flag is set under the mutex, so a thread between its predicate check and its
            // wait cannot miss the notification.
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        released_changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
};

// Fills the scratch database in dependency order: units, then the metric using unit 1, then source
// 1, then 20 tags pointing at both, then tsdata rows for those tags.
void seed(PGconn* conn) {
    exec(conn, "INSERT INTO units (unit_id, unit_name, unit_name_zh) VALUES (1, 'kPa', '千帕'), (2, 'degC', '摄氏度')");
    exec(conn, "INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id) VALUES (1, 'p', '压力', 1)");
    exec(conn, "INSERT INTO sources (source_id, source_name, source_type) VALUES (1, 'plc-1', 'opc')");
    exec(conn,
         "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, is_deleted) "
         "SELECT k, 'PT-' || k, 1, 1, false FROM generate_series(1, 20) AS k");
    // 200000 samples 0.432 s apart. tag_id cycles through 1..20 (1 + k % 20), and the value is a
    // sine wave between -100 and 100.
    exec(conn,
         "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT timestamptz '2024-01-01 00:00:00+00' + "
         "make_interval(secs => k * 0.432), 1 + k % 20, sin(k / 500.0) * 100 FROM generate_series(0, 199999) k");
}

zelq::connection_params test_login(const std::string& database) {
    return zelq::testing::login_for(database);
}

// A one-day window from kDataStart, converted to local time. The window covers every row seed
// writes.
export_params whole_range(const QString& folder, const QString& name) {
    export_params params;
    params.start = QDateTime::fromSecsSinceEpoch(kDataStart).toLocalTime();
    params.end = QDateTime::fromSecsSinceEpoch(kDataStart + 86400).toLocalTime();
    params.output_dir = folder;
    params.export_name = name;
    return params;
}

// The list window with a default login. Its entries include a non-ASCII name, and one entry is
// marked as the connected database.
int show_list(QApplication& app) {
    Shelfview panel;
    zelq::connection_params login;
    panel.set_connection_params(login);
    panel.update_database_list(
        QStringList{"postgres", "zelq_default", "zelq_plant_01", "zelq_plant_02", "zelq_simulation", "zelq_测试"});
    panel.set_connected_database("zelq_default");
    // Selects a row other than the connected one, so the picture shows both states.
    panel.database_list->setCurrentRow(2);
    panel.resize(300, 420);
    panel.setWindowTitle("Shelfview");
    panel.show();
    zelq::screenshot::arm_from_environment(&panel);
    return app.exec();
}

// The two naming dialogs as they open: empty fields showing their placeholders.
int show_create_dialog(QApplication& app) {
    CreateDatabaseDialog dialog(QStringList{"zelq_default"});
    dialog.show();
    zelq::screenshot::arm_from_environment(&dialog);
    return app.exec();
}

// Only the host is set on the login. The dialog is shown and never run.
int show_create_import_dialog(QApplication& app) {
    zelq::connection_params login;
    login.host = "127.0.0.1";
    CreateAndImportDialog dialog(QStringList{"zelq_default"}, login);
    dialog.show();
    zelq::screenshot::arm_from_environment(&dialog);
    return app.exec();
}

// Unlike the naming dialogs, this one is shown with both fields already filled.
int show_export_dialog(QApplication& app) {
    ExportDatabaseDialog dialog("zelq_default");
    dialog.output_edit->setText("/home/operator/zelq_exports");
    dialog.name_edit->setText("plant_2024_Q1");
    dialog.show();
    zelq::screenshot::arm_from_environment(&dialog);
    return app.exec();
}

// Seeds a scratch database and runs a real export on its own thread. The run's callbacks re-emit
// on the dialog's signals. The thread is parked at the third chunk, so the window shows a run in
// progress.
int show_export_progress(QApplication& app) {
    zelq::testing::ScratchDatabase source;
    seed(source.connect().get());
    QTemporaryDir folder;
    const export_params params = whole_range(folder.path(), "plant_2024_Q1");
    ExportProgressDialog dialog(QString::fromStdString(source.name()), params);
    dialog.show();
    Gate gate;
    zelq::CancelGroup group;
    std::thread run([&] {
        export_callbacks callbacks;
        callbacks.progress = [&](const zelq::bundlesave::export_progress_info& info) {
            // The progress is emitted before holding, so the dialog already shows chunk 3 when the
            // run stops there.
            emit dialog.progress_signal(info);
            if (info.stage == "chunk_exported" && info.index == 3) {
                gate.hold();
            }
        };
        callbacks.finished = [&](const zelq::bundlesave::export_result& result) {
            emit dialog.finished_signal(result);
        };
        callbacks.error = [&](const QString& text) { emit dialog.error_signal(text); };
        callbacks.append = [&](const QString& text) { emit dialog.append_signal(text); };
        run_export(test_login(source.name()), params, callbacks, group);
    });
    zelq::screenshot::arm_from_environment(&dialog);
    const int status = app.exec();
    // The gate must be released before the join. Otherwise the join would wait forever on a thread
    // parked in gate.hold(). The join also keeps dialog, gate and group alive while the thread's
    // by-reference captures still use them.
    gate.release();
    run.join();
    return status;
}

// First exports the seeded scratch database synchronously to get a real package. It then imports
// that package into a new database on a background thread, parked after the third NPZ file.
int show_import_progress(QApplication& app) {
    zelq::testing::ScratchDatabase source;
    auto conn = source.connect();
    seed(conn.get());
    QTemporaryDir folder;
    zelq::bundlesave::initialize_module();
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        conn.get(), zelq::utc_from_unix_seconds(kDataStart), zelq::utc_from_unix_seconds(kDataStart + 86400),
        folder.path().toStdString(), std::string("plant_2024_Q1"), {}, [](const std::string&) {});
    // Without a package there is nothing to import, so the harness ends with status 1.
    if (exported.status != "success") {
        std::cerr << "export failed: " << exported.message.value_or("") << std::endl;
        return 1;
    }
    import_params params;
    params.database_name = "zelq_plant_restored";
    params.zip_file = exported.final_zip_path;
    params.login = test_login("postgres");
    // run_import refuses a name that already exists (check_name), so a leftover from an earlier
    // run is dropped first.
    zelq::testing::drop_database_if_exists(params.database_name);

    ImportProgressDialog dialog(params);
    dialog.show();
    Gate gate;
    zelq::CancelGroup group;
    std::thread run([&] {
        int imported_files = 0;
        import_callbacks callbacks;
        callbacks.append = [&](const QString& text) {
            emit dialog.append_signal(text);
            // Counts the per-file success lines. The run is held right after the third one is
            // shown.
            if (text.startsWith(QStringLiteral("  ✓ 导入成功")) && ++imported_files == 3) {
                gate.hold();
            }
        };
        callbacks.error = [&](const QString& text) { emit dialog.error_signal(text); };
        callbacks.stage = [&](const QString& stage, const std::optional<zelq::JsonObject>&) {
            // Only the stage name is passed on. The result record of "completed" is dropped here.
            emit dialog.stage_signal(QVariantMap{{"stage", stage}});
        };
        run_import(params, callbacks, group);
    });
    zelq::screenshot::arm_from_environment(&dialog);
    const int status = app.exec();
    gate.release();
    run.join();
    // The restored database is dropped again once the thread has ended.
    zelq::testing::drop_database_if_exists(params.database_name);
    return status;
}

}  // namespace

// Without an argument the list window is shown. An unknown mode prints the usage and returns 2,
// and any std::exception from a mode returns 1.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("list");
    try {
        if (mode == "list") {
            return show_list(app);
        }
        if (mode == "create-dialog") {
            return show_create_dialog(app);
        }
        if (mode == "create-import-dialog") {
            return show_create_import_dialog(app);
        }
        if (mode == "export-dialog") {
            return show_export_dialog(app);
        }
        if (mode == "export-progress") {
            return show_export_progress(app);
        }
        if (mode == "import-progress") {
            return show_import_progress(app);
        }
        std::cerr << "usage: shelfview_harness list|create-dialog|create-import-dialog|export-dialog|export-progress|"
                     "import-progress"
                  << std::endl;
        return 2;
    } catch (const std::exception& failure) {
        std::cerr << "shelfview_harness: " << failure.what() << std::endl;
        return 1;
    }
}
