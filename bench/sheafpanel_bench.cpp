// sheafpanel benchmark: the window must never freeze while tabs load. On a database made from
// the template and filled on the server with ZELQ_BENCH_SAMPLES raw samples (default
// 10,000,000; 100 tags, one sample per tag every 10 s, so many 4-hour chunks), the workspace
// (shown, offscreen unless QT_QPA_PLATFORM says otherwise) is connected, every tab is shown in
// turn and each time-series tab's newest and oldest buttons are pressed. Prints, from one run:
//   - each load's time, from the request to the end of its loader on the GUI thread, with the
//     longest event-loop stall meanwhile (a 5 ms timer on the GUI thread measuring its own
//     lateness);
//   - the longest stall as a ratio to the longest statement (each load's statement timed alone
//     afterwards; goal: at most 0.05) and to the longest load;
//   - as a reference, the longest stall of showing the loaded tabs again (painting, no load);
//   - the process's peak resident memory.
#include "sample_data.h"
#include "scripted_dialogs.h"
#include "table_headers.h"
#include "table_tab_widget.h"
#include "test_server.h"
#include "zelq_multi_table_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zelq::sheafpanel;
using Clock = std::chrono::steady_clock;

constexpr int TICK_MS = 5;

// Measures how late a 5 ms timer on the GUI thread fires: the longest lateness is the longest
// time the event loop could not serve the window.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(TICK_MS);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            longest_ = std::max(longest_, gap - TICK_MS);
            step_longest_ = std::max(step_longest_, gap - TICK_MS);
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    double longest_ms() const { return longest_; }
    // The longest lateness since the last call of this function.
    double take_step_longest() {
        const double step = step_longest_;
        step_longest_ = 0;
        return step;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
    double step_longest_ = 0;
};

std::int64_t samples_wanted() {
    const QByteArray text = qgetenv("ZELQ_BENCH_SAMPLES");
    return text.isEmpty() ? 10'000'000 : text.toLongLong();
}

zelq::connection_params params_for(const std::string& database) {
    const auto& server = zelq::testing::test_server();
    zelq::connection_params params;
    params.host = server.host;
    params.port = server.port;
    params.user = server.user;
    params.password = server.password;
    params.database = database;
    return params;
}

// Runs the event loop until `key` is no longer loading; returns the milliseconds it took from
// `started`.
double wait_for_load(ZELQMultiTableWidget& workspace, const QString& key, Clock::time_point started) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!workspace.is_loading(key)) {
            loop.quit();
        }
    });
    poll.start(1);
    loop.exec();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    zelq::guitesting::ScriptedDialogs dialogs;  // a failed load must not block on a box

    const std::int64_t samples = samples_wanted();
    zelq::testing::ScratchDatabase database;
    {
        samples::sample_plan plan;
        plan.tags = 100;
        plan.samples = samples;
        plan.seconds_between = 10;
        plan.compressed_chunks = 4;
        const auto fill_start = Clock::now();
        zelq::PgConnPtr conn = database.connect();
        samples::fill_database(conn.get(), plan);
        std::printf("sheafpanel_bench: %lld samples of %d tags filled in %.1f s\n", static_cast<long long>(samples),
                    plan.tags, std::chrono::duration<double>(Clock::now() - fill_start).count());
    }

    auto handle = std::make_shared<zelq::hostlink::PostgreSQLConnection>(params_for(database.name()));
    handle->connect();
    ZELQMultiTableWidget workspace;
    workspace.resize(1400, 800);
    workspace.show();
    {
        // The window's first paint is not part of any load.
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    StallMeter stall;
    stall.start();

    struct Load {
        QString what;
        double ms;
        double stall_ms = 0;
    };
    std::vector<Load> loads;
    auto started = Clock::now();
    workspace.set_connection_params(params_for(database.name()), handle);
    loads.push_back(
        {"database_overview", wait_for_load(workspace, "database_overview", started), stall.take_step_longest()});
    for (std::size_t i = 1; i < table_configs.size(); ++i) {
        const QString key = QString::fromStdString(table_configs[i].key);
        stall.take_step_longest();
        started = Clock::now();
        workspace.tab_widget->setCurrentIndex(static_cast<int>(i));
        loads.push_back({key, wait_for_load(workspace, key, started), stall.take_step_longest()});
    }
    for (const std::string& table : TIME_SERIES_TABLES) {
        const QString key = QString::fromStdString(table);
        workspace.tab_widget->setCurrentWidget(workspace.table_tabs.at(key));
        for (const bool newest : {true, false}) {
            TableTabWidget* page = workspace.table_tabs.at(key);
            stall.take_step_longest();
            started = Clock::now();
            (newest ? page->refresh_new_btn : page->refresh_old_btn)->click();
            loads.push_back({key + (newest ? " 新100条" : " 旧100条"), wait_for_load(workspace, key, started),
                             stall.take_step_longest()});
        }
    }
    const double longest_stall = stall.longest_ms();

    // Reference: showing the twelve tabs again, all loaded, so no statement runs: the stall of
    // painting a page alone.
    double longest_paint_stall = 0;
    for (std::size_t i = 0; i < table_configs.size(); ++i) {
        stall.take_step_longest();
        workspace.tab_widget->setCurrentIndex(static_cast<int>(i));
        QEventLoop settle;
        QTimer::singleShot(60, &settle, &QEventLoop::quit);
        settle.exec();
        longest_paint_stall = std::max(longest_paint_stall, stall.take_step_longest());
    }

    double longest_load = 0;
    for (const Load& load : loads) {
        std::printf("  %-28s %9.1f ms   (longest stall meanwhile %5.1f ms)\n", load.what.toUtf8().constData(), load.ms,
                    load.stall_ms);
        longest_load = std::max(longest_load, load.ms);
    }
    // The statements alone, as the loaders send them, timed on this thread after the run.
    double longest_statement = 0;
    QString longest_statement_tab;
    for (const table_config& tab : table_configs) {
        const QString key = QString::fromStdString(tab.key);
        const bool series = is_time_series_table(tab.key);
        for (const bool desc : series ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
            TableDataLoader statement_of(key, workspace.table_tabs.at(key)->get_column_names(),
                                         load_row_limit(tab.key), desc);
            const std::string statement = statement_of._build_query();
            const auto start = Clock::now();
            handle->execute_query(statement);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (ms > longest_statement) {
                longest_statement = ms;
                longest_statement_tab = key + (series ? (desc ? " DESC" : " ASC") : "");
            }
        }
    }
    std::printf(
        "sheafpanel_bench: longest statement %.1f ms (%s); longest event-loop stall / longest statement = "
        "%.3f (goal <= 0.05)\n",
        longest_statement, longest_statement_tab.toUtf8().constData(),
        longest_statement > 0 ? longest_stall / longest_statement : 0.0);
    std::printf("sheafpanel_bench: longest event-loop stall %.1f ms, longest load %.1f ms, ratio %.3f\n", longest_stall,
                longest_load, longest_load > 0 ? longest_stall / longest_load : 0.0);
    std::printf(
        "sheafpanel_bench: reference, showing the loaded tabs again (no statement): longest stall %.1f ms;"
        " loading / reference = %.2f\n",
        longest_paint_stall, longest_paint_stall > 0 ? longest_stall / longest_paint_stall : 0.0);
    std::printf("sheafpanel_bench: peak resident memory %ld MiB\n", peak_rss_mib());
    for (const auto& box : dialogs.boxes()) {
        std::printf("sheafpanel_bench: box %s: %s\n", box.title.toUtf8().constData(), box.text.toUtf8().constData());
    }
    workspace.cleanup();
    return dialogs.boxes().empty() ? 0 : 1;
}
