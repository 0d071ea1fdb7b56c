// The workspace against the test cluster: first-visit loading, the direction buttons, the
// refusals, database switches while loads run, failed loads and cleanup().
#include "zelq_multi_table_widget.h"

#include "retention_config_widget.h"
#include "sheafpanel_test_support.h"
#include "table_headers.h"
#include "table_tab_widget.h"

#include "console_capture.h"
#include "paginated_table_widget.h"
#include "scripted_dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace zelq::sheafpanel {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;
using testing::connected_handle;
using testing::FilledDatabase;
using testing::wait_until;

// Collects the first argument of every recorded emission, which here is the status text.
QStringList texts_of(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& arguments : spy) {
        out.push_back(arguments.at(0).toString());
    }
    return out;
}

// Test server settings with only the database name chosen by the test.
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

// Tab index equals the position in table_configs, which the construction test confirms. Returns -1
// for a key not in the list.
int index_of(const QString& key) {
    for (std::size_t i = 0; i < table_configs.size(); ++i) {
        if (table_configs[i].key == key.toStdString()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Members are built in declaration order and destroyed in reverse. The dialog and console captures
// therefore exist before the workspace and outlive it, and the spy comes after the workspace it
// watches.
class Workspace : public ::testing::Test {
protected:
    // Waits for the line "已加载 <key> 表格".
    void wait_loaded(const QString& key) {
        // Polls the recorded status lines. On timeout it prints all of them joined by " | " to
        // show how far loading got.
        ASSERT_TRUE(wait_until([&] { return texts_of(status).contains("已加载 " + key + " 表格"); }))
            << texts_of(status).join(" | ").toStdString();
    }
    pagegrid::Rows rows_of(const QString& key) {
        // Uses at() and paginated_view(), so callers pass keys whose page has a paginated view,
        // not the retention key.
        return workspace.table_tabs.at(key)->paginated_view()->get_table_data();
    }
    std::string cell(const QString& key, std::size_t row, std::size_t column) {
        return rows_of(key).at(row).at(column).text();
    }

    ScriptedDialogs dialogs;
    ConsoleCapture console;
    ZELQMultiTableWidget workspace;
    QSignalSpy status{&workspace, &ZELQMultiTableWidget::status_updated};
};

// Without a connection nothing loads: no status line and no loaders. Tabs follow table_configs,
// the first tab is current, and the title keeps a placeholder name until set_database_title
// replaces it.
TEST_F(Workspace, ConstructionBuildsTwelveTabsAndLoadsNothing) {
    EXPECT_EQ(workspace.title_label->text(), "\U0001F408\u2B1B unknow_table");
    ASSERT_EQ(workspace.tab_widget->count(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(workspace.tab_widget->tabText(i).toStdString(), table_configs[i].title);
        EXPECT_EQ(workspace.tab_widget->tabToolTip(i).toStdString(), table_configs[i].tooltip);
        EXPECT_EQ(qobject_cast<TableTabWidget*>(workspace.tab_widget->widget(i))->table_name.toStdString(),
                  table_configs[i].key);
    }
    EXPECT_EQ(workspace.tab_widget->currentIndex(), 0);
    EXPECT_EQ(status.count(), 0);
    EXPECT_TRUE(workspace.data_loaders.empty());
    workspace.set_database_title("zelq_default");
    EXPECT_EQ(workspace.title_label->text(), "\U0001F408\u2B1B zelq_default");
}

// Between them, the reload and the tab change raise exactly one box. Parameters given without a
// handle raise the unavailable-connection box and create no loader, yet the connection status line
// is still emitted.
TEST_F(Workspace, RefusalsBeforeAndWithoutAConnection) {
    workspace.refresh_single_table("units");
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "错误");
    EXPECT_EQ(dialogs.boxes()[0].text, "请先设置数据库连接参数");

    dialogs.clear();
    workspace.set_connection_params(params_for("zelq_nowhere"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text, "数据库长连接不可用，请重新连接");
    EXPECT_TRUE(workspace.data_loaders.empty());
    EXPECT_EQ(texts_of(status), QStringList{"已连接到数据库: zelq_nowhere (长连接)，正在刷新当前表格..."});
}

// Only the current tab, database_overview at index 0, loads after connecting. Its loader is capped
// at 1 row, and the first cell is the database name. units stays empty until it is visited.
TEST_F(Workspace, SelectingADatabaseLoadsOnlyTheCurrentTab) {
    FilledDatabase database;
    auto handle = connected_handle(database.name());
    workspace.set_connection_params(params_for(database.name()), handle);
    const QString name = QString::fromStdString(database.name());
    wait_loaded("database_overview");
    EXPECT_EQ(texts_of(status),
              (QStringList{"已连接到数据库: " + name + " (长连接)，正在刷新当前表格...",
                           "加载 database_overview (数据库概览)...", "已加载 database_overview 表格"}));
    ASSERT_EQ(workspace.data_loaders.size(), 1u);
    EXPECT_EQ(workspace.data_loaders.at("database_overview")->limit_rows, 1);
    EXPECT_EQ(rows_of("database_overview").size(), 1u);
    EXPECT_EQ(cell("database_overview", 0, 0), database.name());
    EXPECT_TRUE(rows_of("units").empty());
    EXPECT_TRUE(dialogs.boxes().empty());
}

// The first visit to tsdata emits the auto-load line, then loads the newest 100 in descending
// order. The first cell must equal max(time_stamp) in that text format.
TEST_F(Workspace, TimeSeriesTabsLoadTheNewestThenTheOldestOnTheButton) {
    FilledDatabase database;
    auto handle = connected_handle(database.name());
    PgConnPtr conn = database.connect();
    workspace.set_connection_params(params_for(database.name()), handle);
    wait_loaded("database_overview");
    status.clear();

    workspace.tab_widget->setCurrentIndex(index_of("tsdata"));
    wait_loaded("tsdata");
    EXPECT_EQ(texts_of(status), (QStringList{"自动加载 tsdata...", "加载 tsdata 最新100条...", "已加载 tsdata 表格"}));
    const auto& loader = workspace.data_loaders.at("tsdata");
    EXPECT_EQ(loader->limit_rows, 100);
    EXPECT_TRUE(loader->order_desc);
    ASSERT_EQ(rows_of("tsdata").size(), 100u);
    const std::string newest =
        zelq::testing::query_value(conn.get(), "SELECT to_char(max(time_stamp), 'YYYY-MM-DD HH24:MI:SS') FROM tsdata");
    const std::string oldest =
        zelq::testing::query_value(conn.get(), "SELECT to_char(min(time_stamp), 'YYYY-MM-DD HH24:MI:SS') FROM tsdata");
    EXPECT_EQ(cell("tsdata", 0, 0), newest);

    // Showing it again loads nothing.
    status.clear();
    // units is visited in between so that the return to tsdata is a second visit, and a second
    // visit emits nothing.
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    wait_loaded("units");
    status.clear();
    workspace.tab_widget->setCurrentIndex(index_of("tsdata"));
    EXPECT_EQ(status.count(), 0);

    // The older button reloads in ascending order, so the first row now holds min(time_stamp).
    workspace.table_tabs.at("tsdata")->refresh_old_btn->click();
    wait_loaded("tsdata");
    EXPECT_EQ(texts_of(status), (QStringList{"加载 tsdata 最旧100条...", "已加载 tsdata 表格"}));
    EXPECT_FALSE(workspace.data_loaders.at("tsdata")->order_desc);
    EXPECT_EQ(cell("tsdata", 0, 0), oldest);

    // The plain reload does nothing for a time-series tab.
    status.clear();
    // The plain reload is ignored for a time-series key: no status line, no loader.
    workspace.refresh_single_table("tsdata_daily");
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(workspace.data_loaders.count("tsdata_daily"), 0u);
}

// Two quick selections start two loads alongside the overview's, each on its own loader with its
// own cap: 20 for sizes, 50 for chunks. chunks is already loading right after its selection.
TEST_F(Workspace, TwoTabsLoadAtTheSameTimeOnTheOneHandle) {
    FilledDatabase database;
    auto handle = connected_handle(database.name());
    workspace.set_connection_params(params_for(database.name()), handle);
    workspace.tab_widget->setCurrentIndex(index_of("table_sizes"));
    workspace.tab_widget->setCurrentIndex(index_of("chunks"));
    EXPECT_TRUE(workspace.is_loading("chunks"));
    wait_loaded("table_sizes");
    wait_loaded("chunks");
    wait_loaded("database_overview");
    EXPECT_EQ(workspace.data_loaders.at("table_sizes")->limit_rows, 20);
    EXPECT_EQ(workspace.data_loaders.at("chunks")->limit_rows, 50);
    EXPECT_FALSE(rows_of("table_sizes").empty());
    EXPECT_FALSE(rows_of("chunks").empty());
    EXPECT_TRUE(dialogs.boxes().empty());
}

// The number of statements reading `table` that run on the server now (other than the asking one).
int statements_on(PGconn* conn, const std::string& table) {
    return std::stoi(zelq::testing::query_value(
        conn, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid()"
              " AND query LIKE '%public.\"" + table + "\"%'"));
}

// The tab is made current before connecting, so units is the first load and its statement sleeps
// on the server. A reload while it runs leaves exactly one statement running, the old one having
// been cut off. The handle still answers, so loads do not run on it. cleanup() must then remove
// the new load and stop its statement. It is called again at the end.
TEST_F(Workspace, AReloadOfTheSameTabSeversTheRunningLoadAndCleanupStopsTheNewOne) {
    zelq::testing::ScratchDatabase database;
    PgConnPtr observer = database.connect();
    testing::make_table_sleep(observer.get(), "units");
    auto handle = connected_handle(database.name());
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    workspace.set_connection_params(params_for(database.name()), handle);
    ASSERT_TRUE(wait_until([&] { return testing::statement_running_on(observer.get(), "units"); }));

    workspace.refresh_single_table("units");  // no queue: the sleeping load gives way
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_TRUE(workspace.is_loading("units"));
    ASSERT_TRUE(wait_until([&] { return statements_on(observer.get(), "units") == 1; }));
    // The long-lived handle is not held by the loads.
    EXPECT_EQ(handle->execute_query("SELECT 1").rows.at(0).at(0), "1");

    workspace.cleanup();  // the statement sleeps for ever unless severed
    EXPECT_TRUE(workspace.data_loaders.empty());
    EXPECT_FALSE(workspace.is_loading("units"));
    EXPECT_TRUE(console.contains("✓ ZELQMultiTableWidget 资源清理完成\n"));
    EXPECT_TRUE(wait_until([&] { return statements_on(observer.get(), "units") == 0; }));
    // A predicate that never holds turns this into a plain wait for the given timeout, leaving
    // time for any late report to arrive.
    wait_until([] { return false; }, 200);  // late reports of the stopped loads, if any
    EXPECT_FALSE(texts_of(status).contains("已加载 units 表格"));
    EXPECT_TRUE(dialogs.boxes().empty());
    workspace.cleanup();
}

// The locker's open transaction holds ACCESS EXCLUSIVE on units, so the units load waits on the
// server. Meanwhile sources loads and the handle answers, and the COMMIT lets units finish with
// its 3 rows.
TEST_F(Workspace, ALoadWaitingOnATableLockHoldsNothingElse) {
    FilledDatabase database;
    PgConnPtr locker = database.connect();
    zelq::testing::exec(locker.get(), "BEGIN");
    zelq::testing::exec(locker.get(), "LOCK TABLE public.units IN ACCESS EXCLUSIVE MODE");
    auto handle = connected_handle(database.name());
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    workspace.set_connection_params(params_for(database.name()), handle);
    PgConnPtr observer = database.connect();
    ASSERT_TRUE(wait_until([&] { return statements_on(observer.get(), "units") == 1; }));
    // Another tab loads and the shared handle answers while units waits.
    workspace.tab_widget->setCurrentIndex(index_of("sources"));
    wait_loaded("sources");
    EXPECT_EQ(handle->execute_query("SELECT 1").rows.at(0).at(0), "1");
    EXPECT_TRUE(workspace.is_loading("units"));
    zelq::testing::exec(locker.get(), "COMMIT");
    wait_loaded("units");
    EXPECT_EQ(rows_of("units").size(), 3u);
}

// Port 1 on the loopback address refuses connections, so every load fails. Each still ends with
// its loaded line and the failure status, but the outage raises one box and one connection_lost
// for all three.
TEST_F(Workspace, AnUnreachableServerShowsOneBoxForTheOutageAndEveryLoadSaysWhatIsTrue) {
    zelq::testing::ScratchDatabase database;
    auto handle = connected_handle(database.name());
    zelq::connection_params unreachable = params_for(database.name());
    unreachable.host = "127.0.0.1";
    unreachable.port = 1;
    QSignalSpy lost(&workspace, &ZELQMultiTableWidget::connection_lost);
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    workspace.set_connection_params(unreachable, handle);
    workspace.tab_widget->setCurrentIndex(index_of("sources"));
    workspace.tab_widget->setCurrentIndex(index_of("metrics"));
    for (const char* key : {"units", "sources", "metrics"}) {
        wait_loaded(key);
        EXPECT_EQ(workspace.table_tabs.at(key)->status_label->text(), "❌ 加载失败") << key;
    }
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(dialogs.boxes()[0].text.contains("表数据加载失败: 数据库连接失败: "))
        << dialogs.boxes()[0].text.toStdString();
    EXPECT_EQ(lost.count(), 1);

    // Back on a reachable server, loads report their failures again.
    workspace.set_connection_params(params_for(database.name()), handle);
    // metrics is the current tab, so it reloads against the reachable server. No second box
    // appears.
    wait_loaded("metrics");
    EXPECT_EQ(dialogs.boxes().size(), 1u);
}

// Switching databases while units sleeps cuts off the slow load. The tab must show the other
// database's rows, 3 of them with "celsius" in column 1, never the slow one's. The cancel may take
// up to 10000 for the statement to go.
TEST_F(Workspace, ASwitchWhileASlowLoadRunsNeverShowsItsRows) {
    zelq::testing::ScratchDatabase slow;
    PgConnPtr observer = slow.connect();
    testing::make_table_sleep(observer.get(), "units");
    FilledDatabase other;
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    auto slow_handle = connected_handle(slow.name());
    workspace.set_connection_params(params_for(slow.name()), slow_handle);
    ASSERT_TRUE(wait_until([&] { return testing::statement_running_on(observer.get(), "units"); }));

    workspace.set_connection_params(params_for(other.name()), connected_handle(other.name()));
    wait_loaded("units");
    // The sever's cancel request reaches the server from another thread, a little later.
    EXPECT_TRUE(wait_until([&] { return !testing::statement_running_on(observer.get(), "units"); }, 10000));
    ASSERT_EQ(rows_of("units").size(), 3u);
    EXPECT_EQ(cell("units", 0, 1), "celsius");
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(slow_handle->execute_query("SELECT 1").rows.at(0).at(0), "1");
}

// The first database's load is still pending when the switch happens, so its report must be
// dropped. units stays empty, since the second database has no units rows, and exactly one loaded
// line is recorded.
TEST_F(Workspace, ReportsQueuedForThePreviousDatabaseAreDropped) {
    FilledDatabase first;
    zelq::testing::ScratchDatabase second;  // no units rows
    PgConnPtr second_conn = second.connect();
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    workspace.set_connection_params(params_for(first.name()), connected_handle(first.name()));
    // The first database's load has not reported yet (no event has been served).
    ASSERT_TRUE(workspace.is_loading("units"));
    workspace.set_connection_params(params_for(second.name()), connected_handle(second.name()));
    wait_loaded("units");
    wait_until([] { return false; }, 200);
    EXPECT_TRUE(rows_of("units").empty());
    EXPECT_EQ(texts_of(status).count("已加载 units 表格"), 1);
}

// The failing database has no units table, so the query fails. The earlier 3 rows are cleared
// rather than left on show.
TEST_F(Workspace, AFailedLoadLeavesNoRowsOfThePreviousDatabase) {
    FilledDatabase first;
    zelq::testing::ScratchDatabase broken;
    PgConnPtr broken_conn = broken.connect();
    zelq::testing::exec(broken_conn.get(), "DROP TABLE public.units CASCADE");
    workspace.tab_widget->setCurrentIndex(index_of("units"));
    workspace.set_connection_params(params_for(first.name()), connected_handle(first.name()));
    wait_loaded("units");
    ASSERT_EQ(rows_of("units").size(), 3u);
    status.clear();

    int status_lines_at_box = -1;
    // Records how many status lines exist when the box appears. 2 means the box comes after the
    // connection and load lines and before the loaded line.
    dialogs.on_box([&](const guitesting::RecordedBox&) { status_lines_at_box = status.count(); });
    workspace.set_connection_params(params_for(broken.name()), connected_handle(broken.name()));
    ASSERT_TRUE(wait_until([&] { return !workspace.is_loading("units"); }));
    EXPECT_TRUE(rows_of("units").empty());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "units 表错误");
    EXPECT_TRUE(dialogs.boxes()[0].text.startsWith("units 表数据加载失败: 查询执行失败: "));
    EXPECT_EQ(workspace.table_tabs.at("units")->status_label->text(), "❌ 加载失败");
    // The failed load ends like any other: its "已加载" line follows the error box.
    EXPECT_EQ(texts_of(status), (QStringList{"已连接到数据库: " + QString::fromStdString(broken.name()) +
                                                 " (长连接)，正在刷新当前表格...",
                                             "加载 units...", "已加载 units 表格"}));
    EXPECT_EQ(status_lines_at_box, 2);
}

// Loaders are kept per key. Returning to an already visited tab neither reloads it nor adds a
// loader, so one auto-load line and two loaders remain.
TEST_F(Workspace, ASelectionReloadsTheCurrentTabAndOthersOnFirstVisit) {
    FilledDatabase database;
    auto handle = connected_handle(database.name());
    workspace.tab_widget->setCurrentIndex(index_of("tags"));
    workspace.set_connection_params(params_for(database.name()), handle);
    wait_loaded("tags");
    EXPECT_EQ(workspace.data_loaders.size(), 1u);
    EXPECT_EQ(rows_of("tags").size(), 6u);
    workspace.tab_widget->setCurrentIndex(index_of("sources"));
    wait_loaded("sources");
    workspace.tab_widget->setCurrentIndex(index_of("tags"));
    workspace.tab_widget->setCurrentIndex(index_of("sources"));
    EXPECT_EQ(texts_of(status).count("自动加载 sources..."), 1);
    EXPECT_EQ(workspace.data_loaders.size(), 2u);
    EXPECT_EQ(rows_of("sources").size(), 2u);
}

// Each scratch database starts with 1200 months. Switching clears the form to 0 at once, then the
// second database's stored 7 arrives.
TEST_F(Workspace, TheRetentionTabShowsTheStoredPeriodOfEachDatabase) {
    zelq::testing::ScratchDatabase first;
    zelq::testing::ScratchDatabase second;
    PgConnPtr second_conn = second.connect();
    zelq::testing::exec(second_conn.get(), "UPDATE public.global_retention_config SET retention_months = 7");
    workspace.tab_widget->setCurrentIndex(index_of("global_retention_config"));
    workspace.set_connection_params(params_for(first.name()), connected_handle(first.name()));
    wait_loaded("global_retention_config");
    auto* form = workspace.table_tabs.at("global_retention_config")->retention_view();
    EXPECT_EQ(form->months_spin->value(), 1200);
    status.clear();
    workspace.set_connection_params(params_for(second.name()), connected_handle(second.name()));
    EXPECT_EQ(form->months_spin->value(), 0);  // cleared until the second database's row arrives
    wait_loaded("global_retention_config");
    EXPECT_EQ(form->months_spin->value(), 7);
}

// With no loaders, cleanup() only prints its completion line, once per call.
TEST_F(Workspace, CleanupWithoutLoadersOnlyAnnouncesItself) {
    workspace.cleanup();
    workspace.cleanup();
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"✓ ZELQMultiTableWidget 资源清理完成", "✓ ZELQMultiTableWidget 资源清理完成"}));
}

}  // namespace
}  // namespace zelq::sheafpanel
