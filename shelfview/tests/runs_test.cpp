// The export and create-and-import runs through the panel's workers, against the test cluster.
#include "bundlesave_module.h"
#include "config_export.h"
#include "console_capture.h"
#include "export_pipeline.h"
#include "export_progress_dialog.h"
#include "import_progress_dialog.h"
#include "import_run.h"
#include "import_stop.h"
#include "module_load.h"
#include "package_import.h"
#include "package_validation.h"
#include "scripted_dialogs.h"
#include "shelfview.h"
#include "test_server.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace zelq::shelfview {
namespace {

namespace fs = std::filesystem;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Gives the count and an md5 over every sample, ordered by tag and time, with times printed in UTC
// to the microsecond. Two databases therefore match only when each row matches, whatever their
// session time zone; coalesce turns an empty table into "0 " on both sides.
const char* const kSamplesChecksum =
    "SELECT count(*) || ' ' || coalesce(md5(string_agg(tag_id || ' ' || "
    "to_char(time_stamp AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') || ' ' || value::text, ';' "
    "ORDER BY tag_id, time_stamp)), '') FROM tsdata";
constexpr qint64 kDataStart = 1704067200;  // 2024-01-01 00:00:00 UTC

// The same count-and-md5 scheme over the row text of each of the four configuration tables, joined
// with ';'.
std::string config_checksum(PGconn* conn) {
    std::string all;
    for (const char* table : {"units", "metrics", "sources", "tags"}) {
        all += query_value(conn, std::string("SELECT count(*) || ' ' || coalesce(md5(string_agg(t::text, ';' "
                                             "ORDER BY t::text)), '') FROM ") +
                                     table + " t") +
               ";";
    }
    return all;
}

// 12,000 samples over six 4-hour chunks from 2024-01-01 00:00 UTC, and configuration rows.
void seed(PGconn* conn) {
    exec(conn, "INSERT INTO units (unit_id, unit_name, unit_name_zh) VALUES (1, 'm', '米'), (2, 'kg', '千克')");
    exec(conn, "INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id) VALUES (1, 'l', '长度', 1)");
    exec(conn, "INSERT INTO sources (source_id, source_name, source_type) VALUES (1, 'plc-1', 'opc')");
    exec(conn,
         "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, is_deleted) "
         "SELECT k, 'tag ' || k, 1, 1, false FROM generate_series(1, 3) AS k");
    // k runs from 0 to 11999 in steps of 7.2 s, so the 12000 samples span 86400 s: the last one is
    // 86392.8 + 0.123457 s after the start, still inside 2024-01-01. The odd fractions put
    // microsecond digits in every time stamp and nine-decimal values in every sample, so the
    // checksum catches any lost precision; 1 + k % 3 spreads the rows over tags 1 to 3.
    exec(
        conn,
        "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT timestamptz '2024-01-01 00:00:00.000001+00' + "
        "make_interval(secs => k * 7.2 + 0.123457), 1 + k % 3, k * 0.1 + 0.123456789 FROM generate_series(0, 11999) k");
}

// The process id and a counter keep names apart across parallel test processes and repeated calls;
// the prefix is what import_request checks before it schedules a drop.
std::string unique_database_name(const std::string& label) {
    static std::atomic<int> counter{0};
    return "zelq_t15_" + label + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// Looks the name up in pg_database through a connection to the postgres database.
bool database_exists(const std::string& name) {
    auto admin = zelq::testing::connect_to("postgres");
    return zelq::testing::exec_params(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", {name}).get() !=
               nullptr &&
           PQntuples(
               zelq::testing::exec_params(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", {name}).get()) >
               0;
}

QStringList log_of(const QTextEdit* detail) {
    return detail->toPlainText().split('\n');
}

// Each test gets a new panel logged in with the test server's credentials. TearDown destroys the
// panel before dropping databases, so no run still has a session on a database being dropped.
class RunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& server = zelq::testing::test_server();
        login_.host = server.host;
        login_.port = server.port;
        login_.user = server.user;
        login_.password = server.password;
        panel_ = std::make_unique<Shelfview>();
        panel_->set_connection_params(login_);
    }
    void TearDown() override {
        panel_.reset();
        for (const std::string& name : created_) {
            zelq::testing::drop_database_if_exists(name);
        }
    }

    // Waits for every run of the panel and for the signals they sent.
    void wait_for_runs() {
        // Spins the event loop for up to 600000 ms until no run is left, then delivers posted
        // events, so the signals queued by worker threads reach the dialogs before the test reads
        // them.
        ASSERT_TRUE(QTest::qWaitFor([this] { return panel_->running_runs() == 0; }, 600000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    export_params whole_range(const QString& folder, const std::optional<QString>& name) const {
        export_params params;
        // From one day before the first sample to two days after it, so every seeded sample lies
        // inside the range whatever the local zone.
        params.start = QDateTime::fromSecsSinceEpoch(kDataStart - 86400).toLocalTime();
        params.end = QDateTime::fromSecsSinceEpoch(kDataStart + 2 * 86400).toLocalTime();
        params.output_dir = folder;
        params.export_name = name;
        return params;
    }

    ExportProgressDialog* export_and_wait(const std::string& database, const export_params& params) {
        panel_->start_export(QString::fromStdString(database), params);
        // The dialog exists as a child of the panel as soon as start_export returns; back() picks
        // the newest one when a test starts several runs.
        auto dialogs = panel_->findChildren<ExportProgressDialog*>();
        EXPECT_FALSE(dialogs.isEmpty());
        wait_for_runs();
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }

    import_params import_request(const std::string& name, const std::string& file) {
        import_params params;
        params.database_name = name;
        params.zip_file = file;
        params.login = login_;
        // rfind with position 0 is a starts-with test, so "postgres" and names made elsewhere are
        // never dropped by this fixture.
        if (name.rfind("zelq_t15_", 0) == 0) {
            created_.push_back(name);  // only the names this test made up are dropped afterwards
        }
        return params;
    }

    ImportProgressDialog* import_and_wait(const import_params& params) {
        panel_->start_create_and_import(params);
        auto dialogs = panel_->findChildren<ImportProgressDialog*>();
        EXPECT_FALSE(dialogs.isEmpty());
        wait_for_runs();
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }

    zelq::connection_params login_;
    std::unique_ptr<Shelfview> panel_;
    std::vector<std::string> created_;
    QTemporaryDir folder_;
};

// Exports the seeded database through the panel, checks the log and the package grade, then
// imports it into a new database. It compares sample and configuration checksums and finally
// checks that the login password appears in no output.
TEST_F(RunsTest, ExportThroughTheWorkerWritesAnExcellentPackageAndImportBringsTheRowsBack) {
    ScratchDatabase source;
    auto source_conn = source.connect();
    seed(source_conn.get());

    // Captures console output from here on, for the password check at the end.
    guitesting::ConsoleCapture console;
    ExportProgressDialog* dialog = export_and_wait(source.name(), whole_range(folder_.path(), QString("pkg")));
    ASSERT_NE(dialog, nullptr);
    const std::string package = (fs::path(folder_.path().toStdString()) / "pkg.zip").string();
    const QStringList log = log_of(dialog->detail);
    EXPECT_EQ(log.first(), QStringLiteral("开始导出..."));
    EXPECT_TRUE(log.contains(QStringLiteral("准备导出 6 个chunks")));
    EXPECT_TRUE(log.contains(QStringLiteral("成功: ") + QString::fromStdString(package)))
        << log.join('\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("导出连接已关闭"));
    EXPECT_EQ(dialog->progress->value(), 100);
    EXPECT_TRUE(dialog->close_btn->isEnabled());
    // One chunk for each of the six 4-hour chunks of the seed.
    EXPECT_EQ(dialog->completed_chunks(), 6);

    // The loader module is set up before validate_export_package is called directly.
    zelq::bundleload::initialize_module();
    EXPECT_EQ(zelq::bundleload::validate_export_package(package, true, [](const std::string&) {}).overall_status,
              "excellent");

    const std::string target = unique_database_name("copy");
    ImportProgressDialog* import_dialog = import_and_wait(import_request(target, package));
    ASSERT_NE(import_dialog, nullptr);
    const QStringList import_log = log_of(import_dialog->detail);
    EXPECT_TRUE(import_log.contains(QStringLiteral("导出包验证通过"))) << import_log.join('\n').toStdString();
    EXPECT_TRUE(import_log.contains(QStringLiteral("检测导入类型: complete")));
    // Without ZELQ_IMPORT_WORKERS set, the import uses one worker.
    EXPECT_TRUE(import_log.contains(QStringLiteral("导入并行度: 1")));
    EXPECT_TRUE(import_log.contains(QStringLiteral("导入成功")));
    EXPECT_TRUE(import_log.contains(QStringLiteral("导入完成")));
    EXPECT_EQ(import_log.last(), QStringLiteral("连接已关闭"));
    // An empty element would come from a blank line in the log text.
    EXPECT_FALSE(import_log.contains(QString()));  // blank lines never reach the log
    EXPECT_TRUE(import_dialog->close_btn->isEnabled());

    auto target_conn = zelq::testing::connect_to(target);
    EXPECT_EQ(query_value(target_conn.get(), kSamplesChecksum), query_value(source_conn.get(), kSamplesChecksum));
    EXPECT_EQ(config_checksum(target_conn.get()), config_checksum(source_conn.get()));
    EXPECT_EQ(query_value(target_conn.get(), "SELECT count(*) FROM tsdata"), "12000");

    // The password of the login reaches neither the console nor a log.
    const std::string password = login_.password;
    // An empty password would make every contains check below true or meaningless, so the test
    // requires one.
    ASSERT_FALSE(password.empty());
    EXPECT_FALSE(console.contains(password));
    EXPECT_FALSE(log.join('\n').contains(QString::fromStdString(password)));
    EXPECT_FALSE(import_log.join('\n').contains(QString::fromStdString(password)));
}

TEST_F(RunsTest, ImportWithSeveralWorkersFromTheVariable) {
    ScratchDatabase source;
    auto source_conn = source.connect();
    seed(source_conn.get());
    export_and_wait(source.name(), whole_range(folder_.path(), QString("pkg")));
    // The run reads the variable; the spaces check that it is trimmed. It is unset right after the
    // run so later tests get the default.
    qputenv("ZELQ_IMPORT_WORKERS", " 3 ");
    const std::string target = unique_database_name("pool");
    ImportProgressDialog* dialog = import_and_wait(import_request(target, folder_.filePath("pkg.zip").toStdString()));
    qunsetenv("ZELQ_IMPORT_WORKERS");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(log_of(dialog->detail).contains(QStringLiteral("导入并行度: 3")));
    EXPECT_TRUE(log_of(dialog->detail).contains(QStringLiteral("导入成功")));
    auto target_conn = zelq::testing::connect_to(target);
    EXPECT_EQ(query_value(target_conn.get(), kSamplesChecksum), query_value(source_conn.get(), kSamplesChecksum));
}

// PGTZ gives the run's libpq session the Asia/Shanghai zone (UTC+8). Were the bounds taken as
// wall-clock times in that zone, they would move by eight hours and select other chunks than the
// single first one.
TEST_F(RunsTest, TheRangeKeepsItsInstantWhateverTheServerTimeZone) {
    ScratchDatabase source;
    auto source_conn = source.connect();
    seed(source_conn.get());
    // The run's session gets another time zone than this process; the first chunk alone
    // covers [00:00, 04:00) UTC.
    qputenv("PGTZ", "Asia/Shanghai");
    export_params params = whole_range(folder_.path(), QString("first"));
    // kDataStart + 600 is 00:10 UTC and kDataStart + 3 × 3600 is 03:00 UTC, both inside the first
    // chunk.
    params.start = QDateTime::fromSecsSinceEpoch(kDataStart + 600).toLocalTime();
    params.end = QDateTime::fromSecsSinceEpoch(kDataStart + 3 * 3600).toLocalTime();
    ExportProgressDialog* dialog = export_and_wait(source.name(), params);
    qunsetenv("PGTZ");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(log_of(dialog->detail).contains(QStringLiteral("准备导出 1 个chunks")))
        << log_of(dialog->detail).join('\n').toStdString();
}

TEST_F(RunsTest, ABadPackageLeavesNoDatabaseBehind) {
    const QString junk = folder_.filePath("bad.zip");
    // A file named .zip that is not an archive fails validation before any database is made.
    std::ofstream(junk.toStdString()) << "not a zip archive";
    const std::string name = unique_database_name("bad");
    ImportProgressDialog* dialog = import_and_wait(import_request(name, junk.toStdString()));
    ASSERT_NE(dialog, nullptr);
    const QStringList log = log_of(dialog->detail);
    EXPECT_TRUE(log.contains(QStringLiteral("错误: 导入出现错误: 导出包验证失败: 状态 error")))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("导入成功")));
    EXPECT_EQ(log.last(), QStringLiteral("连接已关闭"));
    EXPECT_TRUE(dialog->close_btn->isEnabled());
    EXPECT_FALSE(database_exists(name));

    // A package whose extension the import does not take is refused before creation too.
    ScratchDatabase source;
    // Exports directly through the bundlesave module rather than the panel, to get a valid
    // package.
    zelq::bundlesave::initialize_module();
    auto source_conn = source.connect();
    seed(source_conn.get());
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        source_conn.get(), zelq::utc_from_unix_seconds(kDataStart), zelq::utc_from_unix_seconds(kDataStart + 86400),
        folder_.path().toStdString(), std::string("upper"), {}, [](const std::string&) {});
    ASSERT_EQ(exported.status, "success");
    const std::string upper = folder_.filePath("upper.ZIP").toStdString();
    // The same valid package under an upper-case ".ZIP" extension is refused by its format check,
    // before any database is created.
    fs::rename(exported.final_zip_path, upper);
    const std::string second = unique_database_name("upper");
    dialog = import_and_wait(import_request(second, upper));
    EXPECT_TRUE(log_of(dialog->detail)
                    .contains(QStringLiteral("错误: 导入出现错误: 不支持的文件格式: ") + QString::fromStdString(upper)))
        << log_of(dialog->detail).join('\n').toStdString();
    EXPECT_FALSE(database_exists(second));
}

// A space or a dot breaks the character rule, a missing "zelq_" prefix breaks the prefix rule, and
// "zelq_" plus 59 characters is 64 bytes, one over the 63-byte limit of a PostgreSQL name.
TEST_F(RunsTest, RefusedNamesCreateNothing) {
    const QString file = folder_.filePath("any.zip");
    std::ofstream(file.toStdString()) << "x";
    const std::pair<std::string, QString> cases[] = {
        {"zelq_t15 blank", QStringLiteral("数据库名称只能包含字母、数字、下划线或短横线")},
        {"zelq_t15.dot", QStringLiteral("数据库名称只能包含字母、数字、下划线或短横线")},
        {"other_name", QStringLiteral("数据库名称必须以 zelq_ 开头")},
        {"zelq_" + std::string(59, 'x'), QStringLiteral("数据库名称过长 (64 字节, 上限 63 字节)")},
        {"postgres", QStringLiteral("数据库名称必须以 zelq_ 开头")},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        ImportProgressDialog* dialog = import_and_wait(import_request(name, file.toStdString()));
        ASSERT_NE(dialog, nullptr);
        const QStringList log = log_of(dialog->detail);
        EXPECT_TRUE(log.contains(QStringLiteral("错误: 导入出现错误: ") + message)) << log.join('\n').toStdString();
        EXPECT_EQ(log.last(), QStringLiteral("连接已关闭"));
        // postgres always exists on the server, so its absence cannot be checked.
        if (name != "postgres") {
            EXPECT_FALSE(database_exists(name));
        }
    }
    // An existing name.
    ScratchDatabase existing;
    ImportProgressDialog* dialog = import_and_wait(import_request(existing.name(), file.toStdString()));
    EXPECT_TRUE(
        log_of(dialog->detail)
            .contains(QStringLiteral("错误: 导入出现错误: 数据库已存在: ") + QString::fromStdString(existing.name())));
}

// A refresh runs off the GUI thread and lists server databases without postgres. With a wrong
// password the earlier list is kept, the failure goes to the console without the password, and in
// both cases the admin connection is reported closed. A panel without connection parameters shows
// a message box instead.
TEST_F(RunsTest, RefreshReadsTheServerListOrKeepsTheListOnFailure) {
    ScratchDatabase listed;
    {
        guitesting::ConsoleCapture console;
        panel_->refresh_database_list();
        // refresh_database_list returns while the refresh is still running.
        EXPECT_TRUE(panel_->list_refresh_running());  // the window is not held up
        QTRY_VERIFY_WITH_TIMEOUT(!panel_->list_refresh_running(), 30000);
        EXPECT_TRUE(panel_->get_existing_database_names().contains(QString::fromStdString(listed.name())));
        EXPECT_FALSE(panel_->get_existing_database_names().contains("postgres"));
        EXPECT_TRUE(panel_->refresh_btn->isEnabled());
        EXPECT_TRUE(console.contains("✓ 管理员连接已关闭\n")) << console.text();
    }
    const QStringList before = panel_->get_existing_database_names();
    zelq::connection_params wrong = login_;
    wrong.password = "not-the-password";
    panel_->set_connection_params(wrong);
    guitesting::ConsoleCapture console;
    panel_->refresh_database_list();
    QTRY_VERIFY_WITH_TIMEOUT(!panel_->list_refresh_running(), 30000);
    // The failed refresh leaves the list exactly as it was.
    EXPECT_EQ(panel_->get_existing_database_names(), before);
    EXPECT_TRUE(console.contains("✗ 刷新数据库列表失败: 数据库连接失败: ")) << console.text();
    EXPECT_TRUE(console.contains("✓ 管理员连接已关闭\n"));
    EXPECT_FALSE(console.contains("not-the-password"));

    // Records the message boxes that the code under test opens, so the expected box can be
    // compared.
    guitesting::ScriptedDialogs script;
    Shelfview fresh;
    fresh.refresh_database_list();
    EXPECT_EQ(script.box_summaries(), QStringList{QStringLiteral("无法刷新|尚未设置数据库服务器连接参数")});
}

// A configuration-only file skips package validation and the worker count: its log has no
// validation stage and no parallelism line. The configuration tables match the source, and tsdata
// stays empty.
TEST_F(RunsTest, AConfigurationOnlyFileIsImportedWithoutValidationOrWorkers) {
    ScratchDatabase source;
    zelq::bundlesave::initialize_module();
    auto source_conn = source.connect();
    seed(source_conn.get());
    const auto exported = zelq::bundlesave::export_zelq_config(source_conn.get(), folder_.path().toStdString(),
                                                               [](const std::string&) {});
    ASSERT_TRUE(exported.succeeded());
    const std::string name = unique_database_name("config");
    import_params params = import_request(name, exported.output_file);
    params.clear_config = true;
    ImportProgressDialog* dialog = import_and_wait(params);
    ASSERT_NE(dialog, nullptr);
    const QStringList log = log_of(dialog->detail);
    EXPECT_FALSE(log.contains(QStringLiteral("验证导出包..."))) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("检测导入类型: config_only")));
    // filter returns the lines that contain the text; an empty result means no worker count was
    // logged.
    EXPECT_TRUE(log.filter(QStringLiteral("导入并行度")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("导入成功")));
    EXPECT_EQ(log.last(), QStringLiteral("连接已关闭"));
    auto target_conn = zelq::testing::connect_to(name);
    EXPECT_EQ(config_checksum(target_conn.get()), config_checksum(source_conn.get()));
    EXPECT_EQ(query_value(target_conn.get(), "SELECT count(*) FROM tsdata"), "0");
}

// Exports from a database without configuration rows; the export itself succeeds, but the import
// of its package ends in error.
TEST_F(RunsTest, AnImportEndingInErrorIsShownAsAFailure) {
    // A database without configuration rows gives a package whose import ends "error".
    ScratchDatabase empty;
    zelq::bundlesave::initialize_module();
    auto conn = empty.connect();
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        conn.get(), zelq::utc_from_unix_seconds(kDataStart), zelq::utc_from_unix_seconds(kDataStart + 86400),
        folder_.path().toStdString(), std::string("empty"), {}, [](const std::string&) {});
    ASSERT_EQ(exported.status, "success");
    const std::string name = unique_database_name("fail");
    ImportProgressDialog* dialog = import_and_wait(import_request(name, exported.final_zip_path));
    ASSERT_NE(dialog, nullptr);
    const QStringList log = log_of(dialog->detail);
    EXPECT_FALSE(log.contains(QStringLiteral("导入成功"))) << log.join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("导入完成")));
    // The failure text follows the fixed prefix, so only the start of a line is matched.
    bool failure_shown = false;
    for (const QString& line : log) {
        failure_shown = failure_shown || line.startsWith(QStringLiteral("错误: 导入出现错误: 导入失败: "));
    }
    EXPECT_TRUE(failure_shown) << log.join('\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("连接已关闭"));
}

// Closes and deletes the export dialog right after the start; the run must still finish and write
// a package that validates as "excellent".
TEST_F(RunsTest, AProgressDialogClosedMidRunDoesNotStopOrCrashTheRun) {
    ScratchDatabase source;
    auto source_conn = source.connect();
    seed(source_conn.get());
    panel_->start_export(QString::fromStdString(source.name()), whole_range(folder_.path(), QString("closed")));
    ExportProgressDialog* dialog = panel_->findChildren<ExportProgressDialog*>().back();
    dialog->close();
    EXPECT_TRUE(dialog->isHidden());
    delete dialog;  // even a destroyed dialog is not reached by the run
    wait_for_runs();
    zelq::bundleload::initialize_module();
    EXPECT_EQ(zelq::bundleload::validate_export_package(folder_.filePath("closed.zip").toStdString(), false,
                                                        [](const std::string&) {})
                  .overall_status,
              "excellent");
}

// A package of the seeded samples, exported without the panel.
std::string export_seeded(const QTemporaryDir& folder, const std::string& name) {
    ScratchDatabase source;
    auto conn = source.connect();
    seed(conn.get());
    zelq::bundlesave::initialize_module();
    // The same range as whole_range, given directly in UTC, so all samples are exported.
    const auto exported =
        zelq::bundlesave::export_zelq_optimized(conn.get(), zelq::utc_from_unix_seconds(kDataStart - 86400),
                                                zelq::utc_from_unix_seconds(kDataStart + 2 * 86400),
                                                folder.path().toStdString(), name, {}, [](const std::string&) {});
    // EXPECT rather than ASSERT because the function returns a value; a failed export is still
    // reported.
    EXPECT_EQ(exported.status, "success");
    return exported.final_zip_path;
}

// The create-and-import run on this thread; `on_line` sees each line of its log as it comes.
QStringList run_directly(const import_params& params, zelq::CancelGroup& group,
                         const std::function<void(const QString&)>& on_line) {
    // Runs run_import on the calling thread. on_line is called inside the run as each line is
    // logged, so a test can act on the new database at a known point. Error text gets the same
    // "错误: " prefix the dialog uses, and stage records are ignored.
    QStringList log;
    import_callbacks callbacks;
    callbacks.append = [&](const QString& line) {
        log.append(line);
        on_line(line);
    };
    callbacks.error = [&](const QString& text) { log.append(QStringLiteral("错误: ") + text); };
    callbacks.stage = [](const QString&, const std::optional<zelq::JsonObject>&) {};
    run_import(params, callbacks, group);
    return log;
}

// The run with every insert into tsdata of its new database stalled and the stalled backend then
// ended by the server (pg_terminate_backend); `terminated` says whether it was.
QStringList run_ending_its_backend(const import_params& params, bool& terminated) {
    // Once the log reports the new database connected, it installs a trigger that sleeps 120 s
    // before each tsdata row insert. A second thread polls every 20 ms, at most 3000 times, for a
    // backend of that database waiting in PgSleep and terminates it; finished stops the polling
    // once the run returns.
    const std::string name = params.database_name;
    const auto stall = [&name](const QString& line) {
        if (line != QStringLiteral("连接新数据库成功"))
            return;
        auto conn = zelq::testing::connect_to(name);
        exec(conn.get(),
             "CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(120); "
             "RETURN NEW; END $$");
        exec(conn.get(), "CREATE TRIGGER stall BEFORE INSERT ON tsdata FOR EACH ROW EXECUTE FUNCTION stall()");
    };
    std::atomic<bool> finished{false};
    std::atomic<bool> ended{false};
    std::thread terminator([&] {
        auto admin = zelq::testing::connect_to("postgres");
        for (int attempt = 0; attempt < 3000 && !finished; ++attempt) {
            const auto stalled = zelq::testing::exec_params(
                admin.get(),
                "SELECT coalesce(min(pid)::text, '') FROM pg_stat_activity WHERE datname = $1 "
                "AND wait_event = 'PgSleep'",
                {name});
            // coalesce turns "no such backend" into an empty pid, so empty means keep waiting;
            // with several, the lowest pid is taken.
            const std::string pid = PQgetvalue(stalled.get(), 0, 0);
            if (!pid.empty()) {
                // The second argument makes pg_terminate_backend wait up to 30000 ms for the
                // backend to exit.
                exec(admin.get(), "SELECT pg_terminate_backend(" + pid + ", 30000)");
                ended = true;
                return;
            }
            QThread::msleep(20);
        }
    });
    zelq::CancelGroup group;
    const QStringList log = run_directly(params, group, stall);
    finished = true;
    terminator.join();
    // Tests assert this first, so a stall that was never caught is not read as a wrong log.
    terminated = ended;
    return log;
}

// The window offers to create a database and import into it, not another import into this one:
// a run whose import lost its server says to delete the database and create and import anew.
TEST_F(RunsTest, AnImportThatLostItsServerAdvisesOnlyANewDatabase) {
    const std::string package = export_seeded(folder_, "lost");
    const std::string name = unique_database_name("lost");
    bool terminated = false;
    const QStringList log = run_ending_its_backend(import_request(name, package), terminated);
    const std::string text = log.join('\n').toStdString();
    ASSERT_TRUE(terminated) << text;
    // Only the advice to recreate the database appears: neither the plain incomplete line, nor a
    // suggestion to import again, nor one to rebuild indexes.
    EXPECT_TRUE(log.contains(QString::fromUtf8(zelq::bundleload::INCOMPLETE_IMPORT_RECREATE_LINE))) << text;
    EXPECT_FALSE(log.contains(QString::fromUtf8(zelq::bundleload::INCOMPLETE_IMPORT_LINE))) << text;
    EXPECT_TRUE(log.filter(QStringLiteral("再次导入")).isEmpty()) << text;
    EXPECT_TRUE(log.filter(QStringLiteral("重建索引")).isEmpty()) << text;
    EXPECT_EQ(log.last(), QStringLiteral("连接已关闭"));
}

// What the server said when it ended the import's connection (its FATAL line, the CONTEXT lines
// below it) reaches every line of the log as one readable line.
TEST_F(RunsTest, TheServersTextOfAnEndedImportIsOneReadableLine) {
    const std::string package = export_seeded(folder_, "ended_text");
    bool terminated = false;
    const QStringList log =
        run_ending_its_backend(import_request(unique_database_name("ended_text"), package), terminated);
    const std::string text = log.join('\n').toStdString();
    ASSERT_TRUE(terminated) << text;
    // Every line carrying the termination text must also hold the CONTEXT text on that same line.
    const QStringList ended = log.filter(QStringLiteral("terminating connection due to administrator command"));
    ASSERT_FALSE(ended.isEmpty()) << text;
    for (const QString& line : ended) {
        EXPECT_TRUE(line.contains(QStringLiteral("administrator command CONTEXT:  SQL statement")))
            << line.toStdString();
    }
    // No line may keep a raw or escaped newline or tab.
    for (const QString& line : log) {
        EXPECT_FALSE(line.contains('\n') || line.contains('\t') || line.contains(QStringLiteral("\\n")) ||
                     line.contains(QStringLiteral("\\t")))
            << line.toStdString();
    }
}

// Stopped after the load with a key that cannot come back (the samples hold one twice): the
// last word says the database is incomplete and names only a new database as the way out.
TEST_F(RunsTest, AStoppedImportWithoutItsKeyAdvisesOnlyANewDatabase) {
    // The package is imported directly; when the time-series load reports completion, one sample's
    // time stamp and tag are copied with another value and the group is cancelled from within the
    // run's own callback.
    const std::string package = export_seeded(folder_, "stopped");
    const std::string name = unique_database_name("unkeyed");
    const import_params params = import_request(name, package);
    zelq::CancelGroup group;
    const auto stop = [&](const QString& line) {
        if (line != QStringLiteral("时间序列数据导入完成！"))
            return;
        auto conn = zelq::testing::connect_to(name);
        exec(conn.get(),
             "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT time_stamp, tag_id, value + 1 FROM tsdata "
             "LIMIT 1");
        group.cancel();
    };
    const QStringList log = run_directly(params, group, stop);
    const std::string text = log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf8(zelq::bundleload::IMPORT_STOPPED_INCOMPLETE_RECREATE_TEXT))) << text;
    EXPECT_FALSE(log.contains(QString::fromUtf8(zelq::bundleload::IMPORT_STOPPED_INCOMPLETE_TEXT))) << text;
    EXPECT_FALSE(log.contains(QString::fromUtf8(zelq::bundleload::IMPORT_STOPPED_TEXT))) << text;
    EXPECT_TRUE(log.filter(QStringLiteral("再导入")).isEmpty()) << text;
    auto target = zelq::testing::connect_to(name);
    // tsdata_pkey is absent, since the duplicated sample keeps the key from coming back.
    EXPECT_EQ(query_value(target.get(), "SELECT count(*) FROM pg_constraint WHERE conname = 'tsdata_pkey'"), "0");
}

// Polls until `count_sql` with its parameters gives `expected`; false when it never does.
bool wait_for_count(const char* count_sql, const std::vector<std::string>& parameters, const std::string& expected) {
    // Polls every 20 ms, at most 3000 times, on a connection to the postgres database.
    const auto watcher = zelq::testing::connect_to("postgres");
    for (int attempt = 0; attempt < 3000; ++attempt) {
        const auto result = zelq::testing::exec_params(watcher.get(), count_sql, parameters);
        if (PQgetvalue(result.get(), 0, 0) == expected)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Destroyed while its export waits in a statement (another session holds the samples locked) and
// a create-and-import is under way: the panel severs both runs and is gone with the lock still
// held, leaving neither a package nor a temporary file, and no session of the runs.
TEST_F(RunsTest, DestroyingThePanelMidRunStopsTheRunsWithoutAHalfPackage) {
    ScratchDatabase source;
    auto source_conn = source.connect();
    seed(source_conn.get());
    const auto locker = source.connect();
    // An open transaction holding an ACCESS EXCLUSIVE lock makes the export's statements on tsdata
    // wait; the import of a missing file runs alongside it.
    exec(locker.get(), "BEGIN");
    exec(locker.get(), "LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");
    panel_->start_export(QString::fromStdString(source.name()), whole_range(folder_.path(), QString("stopped")));
    const std::string name = unique_database_name("stopped");
    panel_->start_create_and_import(import_request(name, folder_.filePath("missing.zip").toStdString()));
    const char* const waiting =
        "SELECT (count(*) > 0)::int FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'";
    const bool export_waits = wait_for_count(waiting, {source.name()}, "1");
    // Rolling back before the assertion lets a stuck export finish, so TearDown does not wait
    // behind the lock.
    if (!export_waits) {
        exec(locker.get(), "ROLLBACK");
    }
    ASSERT_TRUE(export_waits);
    // Both runs must still be in progress when the panel is destroyed.
    EXPECT_GT(panel_->running_runs(), 0);

    panel_.reset();  // severs and joins both runs
    // The lock is still granted, so the panel was gone without the export's statement ever getting
    // it.
    EXPECT_EQ(query_value(locker.get(), "SELECT count(*) FROM pg_locks WHERE granted AND mode = "
                                        "'AccessExclusiveLock' AND pid = pg_backend_pid() "
                                        "AND relation = 'tsdata'::regclass"),
              "1");
    exec(locker.get(), "ROLLBACK");
    // Neither a package nor any temporary file was left in the folder.
    EXPECT_TRUE(fs::is_empty(folder_.path().toStdString()));
    // Only the test's own two sessions are left on the source database.
    EXPECT_TRUE(wait_for_count("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND backend_type = "
                               "'client backend' AND pid NOT IN ($2::int, $3::int)",
                               {source.name(), std::to_string(PQbackendPID(source_conn.get())),
                                std::to_string(PQbackendPID(locker.get()))},
                               "0"));
}

}  // namespace
}  // namespace zelq::shelfview
