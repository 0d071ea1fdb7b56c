// Cost of the dialogs: an export and a create-and-import of the same database, once through the
// list panel's runs (progress dialog shown, offscreen platform) and once by calling
// export_zelq_optimized / import_complete_zelq directly, in the same program against the same
// server; and the longest stall of the GUI thread's event loop during each dialog run, measured
// by a 5 ms timer on that thread as its own lateness. Figures only; no assertion.
//
// The server comes from ZELQ_TEST_PGHOST / PGPORT / PGUSER / PGPASSWORD (bench/run starts one).
// ZELQ_BENCH_SAMPLES sets the sample count (default 10,000,000); ZELQ_BENCH_REPEATS the runs of
// each kind (default 1; the best is kept).

#include "bench_support.h"
#include "bundlesave_module.h"
#include "export_pipeline.h"
#include "export_progress_dialog.h"
#include "import_progress_dialog.h"
#include "module_load.h"
#include "package_import.h"
#include "shelfview.h"
#include "test_server.h"
#include "text_forms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using zelq::shelfview::export_params;
using zelq::shelfview::import_params;
using zelq::shelfview::Shelfview;
using zelq::testing::exec;
using zelq::testing::ScratchDatabase;
using Clock = std::chrono::steady_clock;

using zelq::bench::env_number;
using zelq::bench::fill;
using zelq::bench::kSpanSeconds;
using zelq::bench::kStart;
using zelq::bench::kTags;
using zelq::bench::seconds_since;
using zelq::bench::StallMeter;

// Runs the event loop until the panel's runs have ended and their signals are delivered.
void wait_for_runs(Shelfview& panel) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (panel.running_runs() == 0) {
            loop.quit();
        }
    });
    // Polling every 20 ms means the measured run time can include up to about one poll interval
    // after the runs actually end.
    poll.start(20);
    loop.exec();
    // After the loop quits, still-posted events are delivered, so a dialog's closing text has
    // arrived before the caller reads it.
    QCoreApplication::sendPostedEvents();
}

// seconds is the whole panel run including the wait; stall is the worst event-loop lateness in
// seconds (print_ratio shows it in ms); last_line is the text used to decide success.
struct dialog_figures {
    double seconds = 0;
    double stall = 0;
    QString last_line;
};

dialog_figures export_through_panel(Shelfview& panel, const std::string& database, const export_params& params) {
    // The meter is created before the run starts and lives until the run has ended, so its worst
    // lateness spans the whole export.
    StallMeter meter;
    const auto start = Clock::now();
    panel.start_export(QString::fromStdString(database), params);
    wait_for_runs(panel);
    dialog_figures figures{seconds_since(start), meter.worst_seconds(), {}};
    auto dialogs = panel.findChildren<zelq::shelfview::ExportProgressDialog*>();
    // section('\n', -2, -2) takes the second-to-last newline-separated field, which is the last
    // line when the log ends with a newline. For example, "a\n成功: x\n" splits into "a", "成功: x"
    // and "", so it yields "成功: x".
    figures.last_line = dialogs.back()->detail->toPlainText().section('\n', -2, -2);
    // The read dialog is deleted so a later round's findChildren does not return it again.
    delete dialogs.back();
    return figures;
}

dialog_figures import_through_panel(Shelfview& panel, const import_params& params) {
    StallMeter meter;
    const auto start = Clock::now();
    panel.start_create_and_import(params);
    wait_for_runs(panel);
    dialog_figures figures{seconds_since(start), meter.worst_seconds(), {}};
    auto dialogs = panel.findChildren<zelq::shelfview::ImportProgressDialog*>();
    const QString log = dialogs.back()->detail->toPlainText();
    // Success needs the success text as a whole line of its own. Otherwise the last 300 characters
    // are kept, so the thrown error shows the end of the log.
    figures.last_line = log.contains(QStringLiteral("\n导入成功\n")) ? QStringLiteral("导入成功") : log.right(300);
    delete dialogs.back();
    return figures;
}

void print_ratio(const char* what, double direct, const dialog_figures& dialog) {
    // For example, direct 100 s and dialog 103 s give a ratio of 1.030; a 0.5 s stall then prints
    // 500.0 ms and 0.00485 of the run.
    std::printf(
        "%s: direct %.2f s, through the dialog %.2f s -> ratio %.3f (goal <= 1.05); "
        "longest GUI stall %.1f ms -> %.5f of the run (goal <= 0.01)\n",
        what, direct, dialog.seconds, dialog.seconds / direct, dialog.stall * 1000, dialog.stall / dialog.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    try {
        zelq::bundlesave::initialize_module();
        zelq::bundleload::initialize_module();
        // Rounded down to a whole multiple of kTags so every tag gets the same count; with kTags =
        // 100, 10,000,050 becomes 10,000,000.
        const long samples = env_number("ZELQ_BENCH_SAMPLES", 10'000'000) / kTags * kTags;
        // A zero, negative or absent ZELQ_BENCH_REPEATS still gives one round.
        const int repeats = static_cast<int>(std::max(1L, env_number("ZELQ_BENCH_REPEATS", 1)));
        std::printf("shelfview benchmark: %s samples, %d tags, 24 chunks, best of %d\n",
                    zelq::group_thousands(static_cast<long long>(samples)).c_str(), kTags, repeats);

        ScratchDatabase source;
        auto source_conn = source.connect();
        auto fill_start = Clock::now();
        fill(source_conn.get(), samples);
        std::printf("filled in %.1f s\n", seconds_since(fill_start));
        // Flushed so the fill time shows at once even when stdout is a pipe, before the long
        // export runs.
        std::fflush(stdout);

        QTemporaryDir folder;
        const auto& server = zelq::testing::test_server();
        zelq::connection_params login;
        login.host = server.host;
        login.port = server.port;
        login.user = server.user;
        login.password = server.password;
        Shelfview panel;
        panel.set_connection_params(login);

        export_params params;
        // The same instants as the direct export's UTC bounds, given to the panel as local
        // QDateTime values.
        params.start = QDateTime::fromSecsSinceEpoch(kStart).toLocalTime();
        params.end = QDateTime::fromSecsSinceEpoch(kStart + kSpanSeconds).toLocalTime();
        params.output_dir = folder.path();

        // The huge starting values make the first round's times always replace them, so the best
        // (smallest) run is kept.
        double direct_export = 1e300;
        dialog_figures dialog_export{1e300, 0, {}};
        std::string package;
        // Each round runs the direct export, then the panel export, under different names in the
        // same folder. package ends up as the last direct export's zip, which every import below
        // reads.
        for (int round = 0; round < repeats; ++round) {
            const std::string name = "direct_" + std::to_string(round);
            auto start = Clock::now();
            const auto result = zelq::bundlesave::export_zelq_optimized(
                source_conn.get(), zelq::utc_from_unix_seconds(kStart),
                zelq::utc_from_unix_seconds(kStart + kSpanSeconds), folder.path().toStdString(), name, {},
                [](const std::string&) {});
            direct_export = std::min(direct_export, seconds_since(start));
            if (result.status != "success") {
                throw std::runtime_error("direct export failed: " + result.message.value_or(""));
            }
            package = result.final_zip_path;
            params.export_name = QString("dialog_%1").arg(round);
            const dialog_figures figures = export_through_panel(panel, source.name(), params);
            // A panel export counts as successful only if its last log line starts with the
            // success prefix; anything else aborts the benchmark.
            if (!figures.last_line.startsWith(QStringLiteral("成功: "))) {
                throw std::runtime_error("dialog export failed: " + figures.last_line.toStdString());
            }
            if (figures.seconds < dialog_export.seconds) {
                dialog_export = figures;
            }
        }
        print_ratio("export", direct_export, dialog_export);
        std::fflush(stdout);
        source_conn.reset();

        double direct_import = 1e300;
        dialog_figures dialog_import{1e300, 0, {}};
        for (int round = 0; round < repeats; ++round) {
            {
                ScratchDatabase target;
                auto conn = target.connect();
                auto start = Clock::now();
                const auto result = zelq::bundleload::import_complete_zelq(conn.get(), package);
                direct_import = std::min(direct_import, seconds_since(start));
                if (result.status != "success") {
                    throw std::runtime_error("direct import failed: " + result.error.value_or(""));
                }
            }
            import_params request;
            // The process id and round number keep the panel's database names distinct between
            // rounds and between concurrent benchmark processes.
            request.database_name = "zelq_bench_" + std::to_string(getpid()) + "_" + std::to_string(round);
            request.zip_file = package;
            request.login = login;
            const dialog_figures figures = import_through_panel(panel, request);
            // The database is dropped before success is checked, so a failed import does not leave
            // it on the server.
            zelq::testing::drop_database_if_exists(request.database_name);
            if (figures.last_line != QStringLiteral("导入成功")) {
                throw std::runtime_error("dialog import failed: " + figures.last_line.toStdString());
            }
            if (figures.seconds < dialog_import.seconds) {
                dialog_import = figures;
            }
        }
        print_ratio("create-and-import", direct_import, dialog_import);
        std::printf(
            "(the dialog's create-and-import also creates the database from the template, runs "
            "install_policies() and validates the package; the direct import does not)\n");
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "shelfview_bench: %s\n", failure.what());
        return 1;
    }
}
