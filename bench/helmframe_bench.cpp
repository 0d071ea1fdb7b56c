// The main window never waits on the server: the longest stall of the GUI thread's event loop
// (a 5 ms timer's lateness on that thread) during
// - a switch while a tab's statement sleeps 6 s;
// - list refresh, create, the delete dialog's opening and the monitor's reconnect against a
//   server that went silent (a TCP relay that keeps its connections but forwards nothing);
// - an export and a create-and-import of ZELQ_BENCH_SAMPLES samples (default 4,000,000) with
//   ZELQ_IMPORT_WORKERS workers (default 4);
// and, from closing the main window to the end of the process (a child process of this program
// that serves the application's own loop), the time and the longest stall: during an export,
// while a 4-worker create-and-import of about 800 chunk files loads (the imported database's
// `tsdata` checked for its key afterwards), while a 1.5 GiB package is read for its validation,
// and while a create waits for a silent server. Goals: every stall <= 100 ms, every close <= 3 s
// (plus the key rebuild that a stopped import prints). Figures only.
//
// The server comes from ZELQ_TEST_PGHOST / PGPORT / PGUSER / PGPASSWORD (bench/run starts one).

#include "bench_support.h"
#include "bundlesave_module.h"
#include "delete_database_dialog.h"
#include "export_progress_dialog.h"
#include "export_pipeline.h"
#include "helmframe_test_support.h"
#include "helmframe_window.h"
#include "import_progress_dialog.h"
#include "message_boxes.h"
#include "module_load.h"
#include "shelfview.h"
#include "table_tab_widget.h"
#include "tcp_relay.h"
#include "zip_writer.h"
#include "test_server.h"
#include "zelq_multi_table_widget.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using zelq::bench::env_number;
using zelq::bench::kSpanSeconds;
using zelq::bench::kStart;
using zelq::bench::kTags;
using zelq::bench::seconds_since;
using zelq::bench::StallMeter;
using zelq::helmframe::HelmframeWindow;
using zelq::testing::exec;
using zelq::testing::ScratchDatabase;
using Clock = std::chrono::steady_clock;

constexpr double kStallGoalMs = 100;
constexpr double kCloseGoalSeconds = 3;

// Answers every box with its default and counts them.
class QuietBoxes : public zelq::loopshim::DialogProvider {
public:
    QMessageBox::StandardButton message_box(const zelq::loopshim::BoxRequest& request) override {
        ++boxes;
        return request.default_button != QMessageBox::NoButton ? request.default_button : QMessageBox::Ok;
    }
    std::optional<QString> text_input(const zelq::loopshim::TextRequest&) override { return std::nullopt; }
    std::optional<QString> item_input(const zelq::loopshim::ItemRequest&) override { return std::nullopt; }
    QString file_path(const zelq::loopshim::FileRequest&) override { return {}; }
    int boxes = 0;
};

zelq::connection_params server_login(int port = 0) {
    zelq::connection_params login = zelq::testing::login_for("postgres");
    if (port != 0) {
        login.port = port;
    }
    return login;
}

// Serves events until `condition` holds or `limit_ms` passed; whether it held.
bool serve_until(const std::function<bool()>& condition, int limit_ms) {
    const auto start = Clock::now();
    while (!condition()) {
        if (seconds_since(start) * 1000 > limit_ms) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void serve_for(int ms) {
    serve_until([] { return false; }, ms);
}

void report_stall(const char* what, double seconds) {
    const double ms = seconds * 1000;
    std::printf("  %-58s longest GUI stall %7.1f ms  (goal <= %.0f ms)%s\n", what, ms, kStallGoalMs,
                ms <= kStallGoalMs ? "" : "  MISSED");
    std::fflush(stdout);
}

// A window on `databases` through `port`, settled (first switch done).
std::unique_ptr<HelmframeWindow> open_window(int port, const QStringList& databases) {
    auto window = std::make_unique<HelmframeWindow>(server_login(port), databases);
    if (!serve_until([&] { return window->idle(); }, 60000)) {
        throw std::runtime_error("the window did not settle");
    }
    return window;
}

int tab_index(const zelq::sheafpanel::ZELQMultiTableWidget& workspace, const QString& key) {
    const auto page = workspace.table_tabs.find(key);
    return page == workspace.table_tabs.end() ? -1 : workspace.tab_widget->indexOf(page->second);
}

void bench_switch_while_a_tab_sleeps(zelq::helmframe::tests::TcpRelay& relay) {
    ScratchDatabase slow;
    ScratchDatabase other;
    {
        auto conn = slow.connect();
        exec(conn.get(), "ALTER TABLE public.units RENAME TO units_real");
        exec(conn.get(),
             "CREATE VIEW public.units AS SELECT t.* FROM public.units_real t, LATERAL (SELECT pg_sleep(6)) s");
    }
    auto window =
        open_window(relay.port(), {QString::fromStdString(slow.name()), QString::fromStdString(other.name())});
    auto& workspace = *window->multi_table_widget;
    workspace.tab_widget->setCurrentIndex(tab_index(workspace, QStringLiteral("units")));
    serve_for(300);  // the units statement sleeps now
    StallMeter meter;
    window->on_database_selected(QString::fromStdString(other.name()));
    serve_until([&] { return window->idle() && !workspace.is_loading(QStringLiteral("units")); }, 60000);
    report_stall("switch while a tab's statement sleeps 6 s", meter.worst_seconds());
    window->close();
}

void bench_silent_server(zelq::helmframe::tests::TcpRelay& relay) {
    ScratchDatabase open_one;
    ScratchDatabase victim;
    auto window =
        open_window(relay.port(), {QString::fromStdString(open_one.name()), QString::fromStdString(victim.name())});
    relay.hang();
    {
        StallMeter meter;
        window->refresh_database_list();
        serve_for(1500);
        report_stall("list refresh, silent server (1.5 s)", meter.worst_seconds());
    }
    {
        StallMeter meter;
        window->on_create_database_requested(QStringLiteral("zelq_bench_never_created"));
        serve_for(1500);
        report_stall("create, silent server (1.5 s)", meter.worst_seconds());
    }
    {
        StallMeter meter;
        QTimer::singleShot(1500, [] {
            if (auto* dialog =
                    qobject_cast<zelq::helmframe::DeleteDatabaseDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        });
        window->on_delete_database_requested(QString::fromStdString(victim.name()));
        report_stall("delete dialog opening, silent server (open 1.5 s)", meter.worst_seconds());
    }
    {
        relay.stop();  // the long-lived connection breaks ...
        relay.start();
        relay.hang();  // ... and the reconnect meets a silent server
        StallMeter meter;
        window->check_connection_status();
        serve_for(1500);
        report_stall("monitor's reconnect, silent server (1.5 s)", meter.worst_seconds());
    }
    {
        StallMeter meter;
        const auto start = Clock::now();
        window->close();
        report_stall("closing the window, silent server", meter.worst_seconds());
        std::printf("  %-58s %7.1f ms\n", "  close returned after", seconds_since(start) * 1000);
    }
    relay.resume();
}

zelq::shelfview::export_params export_request(const QString& folder, const QString& name) {
    zelq::shelfview::export_params params;
    params.start = QDateTime::fromSecsSinceEpoch(kStart).toLocalTime();
    params.end = QDateTime::fromSecsSinceEpoch(kStart + kSpanSeconds).toLocalTime();
    params.output_dir = folder;
    params.export_name = name;
    return params;
}

zelq::shelfview::import_params import_request(const std::string& database, const std::string& package) {
    zelq::shelfview::import_params request;
    request.database_name = database;
    request.zip_file = package;
    request.login = server_login();
    return request;
}

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Whether a COPY runs in `database` now.
bool copy_running_in(const std::string& database) {
    auto admin = zelq::testing::connect_to("postgres");
    return zelq::testing::query_value(admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                                       database + "' AND state = 'active' AND query ILIKE 'COPY%'") !=
           "0";
}

// Whether the detail text of the panel's newest import dialog holds `fragment`.
bool import_dialog_shows(zelq::shelfview::Shelfview& panel, const QString& fragment) {
    const auto dialogs = panel.findChildren<zelq::shelfview::ImportProgressDialog*>();
    return !dialogs.isEmpty() && dialogs.back()->detail->toPlainText().contains(fragment);
}

// The child: a window, a run started from it, the window closed once the run is mid-way and the
// application's own loop served until it ends; prints "CLOSE <steady clock ns>" just before the
// close and "STALL <ms>" (the GUI thread's longest stall from the close on) at the end.
// Kinds: export (first: the source database, second: the folder), import (first: the package,
// second: the new database; closed while the pool loads), validate (the same, closed while the
// package is read for its validation), create (second: the new database; the server falls silent
// before the create).
int child_main(const std::string& kind, const std::string& first, const std::string& second) {
    QuietBoxes boxes;
    zelq::loopshim::set_dialog_provider(&boxes);
    zelq::bundlesave::initialize_module();
    zelq::bundleload::initialize_module();
    const auto& server = zelq::testing::test_server();
    zelq::helmframe::tests::TcpRelay relay(server.host, server.port);
    std::unique_ptr<HelmframeWindow> window;
    std::function<bool()> mid_way;
    int settle_ms = 300;
    if (kind == "export") {
        window = open_window(0, {QString::fromStdString(first)});
        window->shelfview->start_export(
            QString::fromStdString(first),
            export_request(QString::fromStdString(second), QStringLiteral("closed_mid_way")));
        auto& panel = *window->shelfview;
        mid_way = [&panel] {
            auto dialogs = panel.findChildren<zelq::shelfview::ExportProgressDialog*>();
            return !dialogs.isEmpty() && dialogs.back()->completed_chunks() >= 2;
        };
    } else if (kind == "import" || kind == "validate") {
        window = open_window(0, {});
        window->shelfview->start_create_and_import(import_request(second, first));
        auto& panel = *window->shelfview;
        const QString phase = kind == "import" ? QStringLiteral("  并行导入：") : QStringLiteral("计算文件哈希值");
        mid_way = [&panel, phase] { return import_dialog_shows(panel, phase); };
        settle_ms = kind == "import" ? 1500 : 100;
    } else {  // create
        window = open_window(relay.port(), {});
        relay.hang();
        window->on_create_database_requested(QString::fromStdString(second));
        mid_way = [] { return true; };
    }
    window->show();
    if (!serve_until(mid_way, 600000)) {
        std::fprintf(stderr, "the run never got mid-way\n");
        return 2;
    }
    serve_for(settle_ms);
    StallMeter meter;
    std::printf("CLOSE %lld\n", static_cast<long long>(monotonic_ns()));
    std::fflush(stdout);
    QTimer::singleShot(0, window.get(), [&window] { window->close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    watchdog.start(600000);
    const int code = QApplication::exec();
    std::printf("STALL %.1f\n", meter.worst_seconds() * 1000);
    std::fflush(stdout);
    relay.resume();
    return code;
}

struct close_figures {
    double seconds = 0;        // from the close to the end of the process
    double stall_ms = -1;      // the child's longest GUI stall from the close on
    double rebuild_seconds = 0;  // the key rebuilds the stopped run printed
    QStringList console;
};

// The seconds of "已重建 tsdata 索引 N 个（跳过 M 个），耗时 X.XXs" lines.
double rebuild_seconds_in(const QStringList& console) {
    double total = 0;
    for (const QString& line : console) {
        const int at = line.indexOf(QStringLiteral("耗时 "));
        if (line.contains(QStringLiteral("已重建 tsdata 索引")) && at >= 0) {
            QString number = line.mid(at + 3);
            number.chop(number.endsWith('s') ? 1 : 0);
            total += number.toDouble();
        }
    }
    return total;
}

// Runs the child and measures its close.
close_figures close_during(const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--close-during")} + arguments);
    if (!child.waitForFinished(900000)) {
        child.kill();
        throw std::runtime_error("the child did not end");
    }
    const std::int64_t ended = monotonic_ns();
    close_figures figures;
    figures.console = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    bool closed = false;
    for (const QString& line : figures.console) {
        if (line.startsWith(QStringLiteral("CLOSE "))) {
            figures.seconds = static_cast<double>(ended - line.mid(6).toLongLong()) / 1e9;
            closed = true;
        } else if (line.startsWith(QStringLiteral("STALL "))) {
            figures.stall_ms = line.mid(6).toDouble();
        }
    }
    if (!closed) {
        throw std::runtime_error("the child never closed: " +
                                 QString::fromUtf8(child.readAllStandardError()).toStdString());
    }
    figures.rebuild_seconds = rebuild_seconds_in(figures.console);
    return figures;
}

void report_close(const char* what, const close_figures& figures) {
    const double goal = kCloseGoalSeconds + figures.rebuild_seconds;
    std::printf("  %-58s close -> end of process %6.2f s  (goal <= %.0f s", what, figures.seconds, kCloseGoalSeconds);
    if (figures.rebuild_seconds > 0) {
        std::printf(" + key rebuild %.2f s", figures.rebuild_seconds);
    }
    std::printf(")%s\n", figures.seconds <= goal ? "" : "  MISSED");
    std::printf("  %-58s longest GUI stall %7.1f ms  (goal <= %.0f ms)%s\n", "  from the close to the end",
                figures.stall_ms, kStallGoalMs, figures.stall_ms >= 0 && figures.stall_ms <= kStallGoalMs ? "" : "  MISSED");
    for (const QString& line : figures.console) {
        if (line.contains(QStringLiteral("停止")) || line.contains(QStringLiteral("不完整")) ||
            line.contains(QStringLiteral("已重建 tsdata 索引"))) {
            std::printf("      console: %s\n", line.toUtf8().constData());
        }
    }
    std::fflush(stdout);
}

void wait_for_runs(zelq::shelfview::Shelfview& panel) {
    serve_until([&panel] { return panel.running_runs() == 0; }, 3600000);
    QCoreApplication::sendPostedEvents();
}

void bench_runs(long samples) {
    ScratchDatabase source;
    {
        auto conn = source.connect();
        const auto start = Clock::now();
        zelq::bench::fill(conn.get(), samples);
        std::printf("  filled %s samples in %.1f s\n", zelq::group_thousands(static_cast<long long>(samples)).c_str(),
                    seconds_since(start));
    }
    QTemporaryDir folder;
    std::string package;
    {
        auto window = open_window(0, {QString::fromStdString(source.name())});
        auto& panel = *window->shelfview;
        {
            StallMeter meter;
            const auto start = Clock::now();
            panel.start_export(QString::fromStdString(source.name()), export_request(folder.path(), "whole"));
            wait_for_runs(panel);
            report_stall(
                ("export through the window (" + std::to_string(static_cast<int>(seconds_since(start))) + " s)")
                    .c_str(),
                meter.worst_seconds());
            package = folder.filePath(QStringLiteral("whole.zip")).toStdString();
        }
        {
            const std::string target = "zelq_bench_hf_" + std::to_string(getpid());
            StallMeter meter;
            const auto start = Clock::now();
            panel.start_create_and_import(import_request(target, package));
            wait_for_runs(panel);
            report_stall(("create-and-import through the window (" +
                          std::to_string(static_cast<int>(seconds_since(start))) + " s)")
                             .c_str(),
                         meter.worst_seconds());
            zelq::testing::drop_database_if_exists(target);
        }
        window->close();
    }
    {
        const close_figures figures = close_during({"export", QString::fromStdString(source.name()), folder.path()});
        report_close("export closed mid-way", figures);
        std::printf("      package left behind: %s\n",
                    QFileInfo::exists(folder.filePath(QStringLiteral("closed_mid_way.zip"))) ? "YES" : "no");
    }
}

// Whether `database`'s tsdata has its primary key.
bool keyed(const std::string& database) {
    auto conn = zelq::testing::connect_to(database);
    return zelq::testing::query_value(conn.get(), "SELECT count(*) FROM pg_constraint WHERE conrelid = "
                                                  "'public.tsdata'::regclass AND contype = 'p'") != "0";
}

// A package of `samples` samples over 20 tags in about 800 four-hour chunk files.
std::string many_files_package(long samples, const QString& folder) {
    constexpr int kFewTags = 20;
    constexpr long kManyChunksSpan = 800L * 4 * 3600;
    ScratchDatabase source;
    auto conn = source.connect();
    const auto start = Clock::now();
    zelq::bench::fill(conn.get(), samples / kFewTags * kFewTags, kFewTags, kManyChunksSpan);
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        conn.get(), zelq::local_from_unix_seconds(static_cast<double>(kStart)),
        zelq::local_from_unix_seconds(static_cast<double>(kStart + kManyChunksSpan)), folder.toStdString(),
        std::string("many_files"), {}, [](const std::string&) {});
    if (exported.status != "success") {
        throw std::runtime_error("the export of the many-files package failed");
    }
    std::printf("  package of %s samples over %d tags in %lld chunk files made in %.1f s\n",
                zelq::group_thousands(static_cast<long long>(samples)).c_str(), kFewTags,
                static_cast<long long>(exported.tsdata_export.exported_files.size()), seconds_since(start));
    return exported.final_zip_path;
}

// A ZIP file of one stored member of `bytes` zero bytes (a package too large to read quickly).
std::string large_stored_zip(const QString& folder, std::uint64_t bytes) {
    const std::string path = QDir(folder).filePath(QStringLiteral("large.zip")).toStdString();
    zelq::streamrail::ZipWriter zip(path, zelq::streamrail::ZipWriter::OpenMode::create,
                                    zelq::streamrail::ZipWriter::Compression::stored());
    zip.begin_member("filler.bin", bytes);
    const std::vector<char> zeros(1 << 20, 0);
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        zip.write(zeros.data(), piece);
        left -= piece;
    }
    zip.end_member();
    zip.close();
    return path;
}

// Closing while a create-and-import is under way: while the pool loads a package of many chunk
// files, while a large package is read for its validation, and while a create waits for a server
// that fell silent.
void bench_closing_runs(long samples) {
    QTemporaryDir folder;
    const std::string package = many_files_package(samples, folder.path());
    {
        const std::string target = "zelq_bench_hf_closed_" + std::to_string(getpid());
        const close_figures figures =
            close_during({"import", QString::fromStdString(package), QString::fromStdString(target)});
        report_close("create-and-import (many files) closed while loading", figures);
        std::printf("      tsdata keyed afterwards: %s\n", keyed(target) ? "yes" : "NO");
        zelq::testing::drop_database_if_exists(target);
    }
    {
        const std::string large = large_stored_zip(folder.path(), 1536ULL << 20);
        const std::string target = "zelq_bench_hf_unread_" + std::to_string(getpid());
        const close_figures figures =
            close_during({"validate", QString::fromStdString(large), QString::fromStdString(target)});
        report_close("create-and-import closed while validating 1.5 GiB", figures);
        std::printf("      database created: %s\n",
                    zelq::helmframe::tests::database_exists(target) ? "YES" : "no");
        zelq::testing::drop_database_if_exists(target);
    }
    {
        const std::string target = "zelq_bench_hf_silent_" + std::to_string(getpid());
        const close_figures figures = close_during({"create", "-", QString::fromStdString(target)});
        report_close("create closed while the server is silent", figures);
        zelq::testing::drop_database_if_exists(target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("ZELQ_IMPORT_WORKERS")) {
        qputenv("ZELQ_IMPORT_WORKERS", "4");
    }
    QApplication app(argc, argv);
    try {
        if (argc == 5 && std::string(argv[1]) == "--close-during") {
            return child_main(argv[2], argv[3], argv[4]);
        }
        QuietBoxes boxes;
        zelq::loopshim::set_dialog_provider(&boxes);
        zelq::bundlesave::initialize_module();
        zelq::bundleload::initialize_module();
        // The window's own console lines are not figures.
        std::ostringstream quiet;
        std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
        const long samples = env_number("ZELQ_BENCH_SAMPLES", 4'000'000) / kTags * kTags;
        std::printf("helmframe benchmark: %s samples, %s import workers\n",
                    zelq::group_thousands(static_cast<long long>(samples)).c_str(),
                    qgetenv("ZELQ_IMPORT_WORKERS").constData());
        const auto& server = zelq::testing::test_server();
        zelq::helmframe::tests::TcpRelay relay(server.host, server.port);
        bench_switch_while_a_tab_sleeps(relay);
        bench_silent_server(relay);
        bench_runs(samples);
        bench_closing_runs(samples);
        std::cout.rdbuf(console);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "helmframe_bench: %s\n", failure.what());
        return 1;
    }
}
