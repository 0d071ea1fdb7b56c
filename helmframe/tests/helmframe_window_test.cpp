// The main window against the test cluster: first database, switching, the monitor, the
// create, delete and reset requests, closing.
#include "helmframe_window.h"
#include "bundlesave_module.h"
#include "console_capture.h"
#include "delete_database_dialog.h"
#include "event_wait.h"
#include "export_pipeline.h"
#include "import_stop.h"
#include "helmframe_test_support.h"
#include "helmframe_texts.h"
#include "private_cluster.h"
#include "scripted_dialogs.h"
#include "shelfview.h"
#include "shelfview_texts.h"
#include "table_tab_widget.h"
#include "zelq_multi_table_widget.h"
#include "tcp_relay.h"
#include "window_driver.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zelq::helmframe {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;
using zelq::testing::ScratchDatabase;

// Converts each std::string to a QString in the given order, so ScratchDatabase names can be
// passed as the window's list of login names; an empty initializer list yields an empty
// QStringList.
QStringList names(std::initializer_list<std::string> list) {
    QStringList result;
    for (const std::string& name : list) {
        result.append(QString::fromStdString(name));
    }
    return result;
}

// Runs the event loop until `condition` holds (at most 60 s); returns whether it did.
bool wait_until(const std::function<bool()>& condition) {
    // Returns false once the 60000 ms cap runs out, so callers wrap it in ASSERT_TRUE or
    // EXPECT_TRUE rather than trusting that the condition came true.
    return zelq::guitesting::wait_until(condition, 60000);
}

// Runs the event loop until the window's background work has reported.
void settle(const HelmframeWindow& window) {
    // idle() is polled on each pass of the event loop, so this returns only after the window's
    // background work has reported back through that loop.
    ASSERT_TRUE(wait_until([&] { return window.idle(); }));
}

// The lines printed that begin with `prefix`.
std::vector<std::string> lines_starting(const ConsoleCapture& console, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : console.lines()) {
        // rfind with start position 0 can only match at the very start, so this is a starts-with
        // test: prefix "ab" matches "abc" (result 0) but not "cab" (result npos).
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// Each case gives the login name list in order, the name expected to be tried (or none) and the
// count of managed names the window should print. The cases show that zelq_default is chosen even
// when it is not first, that otherwise the first name with the zelq prefix (in either case) is
// taken, and that names without the prefix are neither counted nor opened.
TEST(HelmframeWindow, OpensZelqDefaultElseTheFirstManagedNameInLoginOrder) {
    struct Case {
        QStringList login_names;
        const char* opened;  // nullptr: nothing is opened
        int managed;
    };
    // None of these databases exists, so each switch fails at the connect: only which one is tried counts.
    const Case cases[] = {
        {{"zelq_b_missing", "zelq_default", "zelq_a_missing"}, "zelq_default", 3},
        {{"zelq_b_missing", "zelq_a_missing"}, "zelq_b_missing", 2},
        {{"postgres", "ZELQ_X_MISSING"}, "ZELQ_X_MISSING", 1},
        {{"ZELQ_DEFAULT", "zelq_a_missing"}, "ZELQ_DEFAULT", 2},
        {{}, nullptr, 0},
        {{"postgres", "other"}, nullptr, 0},
    };
    // Each case gets its own dialog script, console capture and window, so boxes and printed lines
    // from one case cannot satisfy the next case's checks.
    for (const Case& c : cases) {
        ScriptedDialogs boxes;
        ConsoleCapture console;
        zelq::connection_params login = tests::test_login();
        login.port = tests::unused_port();  // nothing opens; the choice is what is tested
        HelmframeWindow window(login, c.login_names);
        settle(window);
        // Only the switch lines are kept; exactly one is expected, so after the chosen database
        // fails to connect the window does not fall back to the next name.
        const auto tried = lines_starting(console, "正在切换到数据库: ");
        if (c.opened == nullptr) {
            // With no managed name there is no switch: the status shows only the server address,
            // and no monitor timer is created.
            EXPECT_TRUE(tried.empty());
            EXPECT_EQ(window.status_database_label->text(), QStringLiteral("已连接到服务器 ") +
                                                                QString::fromStdString(login.host) + ":" +
                                                                QString::number(login.port));
            EXPECT_EQ(window.connection_timer, nullptr);
        } else {
            ASSERT_EQ(tried.size(), 1u);
            EXPECT_EQ(tried[0], std::string("正在切换到数据库: ") + c.opened);
        }
        // The count line is printed in every case, including zero managed names.
        EXPECT_TRUE(console.contains("✓ 找到 " + std::to_string(c.managed) + " 个ZELQ数据库\n"));
        // After settling, the loading label is empty in every case, whether the switch failed or
        // was never tried.
        EXPECT_EQ(window.status_loading_label->text(), QString());
    }
}

TEST(HelmframeWindow, FirstSwitchOpensTheDatabaseAndStartsTheMonitor) {
    ScratchDatabase database;
    const QString name = QString::fromStdString(database.name());
    const zelq::connection_params login = tests::test_login();
    ConsoleCapture console;
    HelmframeWindow window(login, {name});
    settle(window);
    const QString address = QString::fromStdString(login.host) + ":" + QString::number(login.port);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("ZELQ 数据库管理器 ") + address);
    EXPECT_EQ(window.status_database_label->text(), QStringLiteral("当前数据库: ") + address + "/" + name);
    ASSERT_NE(window.pg_connection, nullptr);
    EXPECT_TRUE(window.pg_connection->is_connected());
    EXPECT_EQ(window.pg_connection->database, database.name());
    EXPECT_EQ(window.current_database, std::optional<QString>(name));
    EXPECT_EQ(window.shelfview->current_connected_database(), std::optional<QString>(name));
    ASSERT_NE(window.connection_timer, nullptr);
    EXPECT_TRUE(window.connection_timer->isActive());
    // The monitor repeats every 90000 ms; it is not single-shot.
    EXPECT_EQ(window.connection_timer->interval(), 90000);
    EXPECT_FALSE(window.connection_timer->isSingleShot());
    // The login parameters still name postgres after the switch, so the switch opens its own
    // handle and does not rewrite the stored login.
    EXPECT_EQ(window.connection_params.database, "postgres");

    // The order of the switch's own lines.
    const auto lines = console.lines();
    // at() gives the index of the first exact match, or lines.size() if the line is missing. A
    // missing line therefore makes its comparison fail: for example, without the success line at()
    // returns size, and size < size is false.
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    // The monitor is reported as started before the long-lived connection is reported as
    // established.
    EXPECT_LT(at("正在切换到数据库: " + database.name()), at("✓ 连接状态监控已启动"));
    EXPECT_LT(at("✓ 连接状态监控已启动"), at("✓ 长连接已建立到数据库: " + database.name()));
    EXPECT_LT(at("✓ 长连接已建立到数据库: " + database.name()), at("✓ 成功切换到数据库: " + database.name()));
    EXPECT_LT(at("✓ 成功切换到数据库: " + database.name()), static_cast<long>(lines.size()));
}

TEST(HelmframeWindow, AFailedSwitchLeavesTheOpenDatabaseWorking) {
    ScratchDatabase database;
    const QString name = QString::fromStdString(database.name());
    HelmframeWindow window(tests::test_login(), {name});
    settle(window);
    // The first switch's tab load reports "已加载 …" when it ends: let it end first.
    ASSERT_TRUE(wait_until([&] {
        const auto& tabs = window.multi_table_widget->table_tabs;
        return std::none_of(tabs.begin(), tabs.end(),
                            [&](const auto& tab) { return window.multi_table_widget->is_loading(tab.first); });
    }));
    // The handle and status text are saved so the later checks can show that a failed switch
    // replaced neither of them.
    const auto before = window.pg_connection;
    const QString before_status = window.status_database_label->text();

    ScriptedDialogs boxes;
    ConsoleCapture console;
    // The server is reachable, but no database has this name, so the switch fails at the connect.
    window.on_database_selected("zelq_no_such_database_to_switch_to");
    settle(window);
    // Exactly one error box appears: the failure is reported once, not once per step.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("错误"));
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("切换数据库时出错:\n\n数据库连接失败: ")));
    EXPECT_TRUE(console.contains("✗ 建立长连接失败: 数据库连接失败: "));
    EXPECT_TRUE(console.contains("✗ 切换数据库失败: 数据库连接失败: "));
    EXPECT_EQ(window.status_database_label->text(), QStringLiteral("数据库切换失败"));
    EXPECT_EQ(window.status_loading_label->text(), QString());
    // Connection, marker and the refusal all still name the open database.
    EXPECT_EQ(window.pg_connection, before);
    EXPECT_TRUE(window.pg_connection->is_connected());
    EXPECT_EQ(window.current_database, std::optional<QString>(name));
    EXPECT_EQ(window.shelfview->current_connected_database(), std::optional<QString>(name));
    boxes.clear();
    // Deleting the database that is open is refused with a single box, before any confirmation
    // dialog, and the database is left on the server.
    window.on_delete_database_requested(name);
    settle(window);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.box_summaries()[0], QStringLiteral("无法删除|无法删除当前正在使用的数据库 '") + name +
                                            QStringLiteral("'。\n请先切换到其他数据库后再进行删除操作。"));
    EXPECT_TRUE(tests::database_exists(database.name()));
}

TEST(HelmframeWindow, SwitchingAgainReplacesTheHandleAndTheOldOneStopsWorking) {
    ScratchDatabase first;
    ScratchDatabase second;
    HelmframeWindow window(tests::test_login(), names({first.name(), second.name()}));
    settle(window);
    // This is the handle value from before the second switch; it is checked afterwards to show
    // that the switch disconnected it.
    const auto old_handle = window.pg_connection;
    window.on_database_selected(QString::fromStdString(second.name()));
    settle(window);
    EXPECT_NE(window.pg_connection, old_handle);
    EXPECT_FALSE(old_handle->is_connected());
    EXPECT_EQ(window.pg_connection->database, second.name());
    // A query on the old handle throws DatabaseError instead of reaching the server.
    EXPECT_THROW(old_handle->execute_query("SELECT 1"), hostlink::DatabaseError);
    EXPECT_EQ(window.windowTitle().startsWith(QStringLiteral("ZELQ 数据库管理器 ")), true);
}

TEST(HelmframeWindow, MonitorReportsALostServerStaysUsableAndReconnectsToTheSameDatabase) {
    ScriptedDialogs boxes;  // the workspace reports its failed loads in boxes
    ScratchDatabase database;
    ScratchDatabase other;
    const QString name = QString::fromStdString(database.name());
    const auto& server = zelq::testing::test_server();
    // The relay sits between the window and the server, so the test can cut and restore the link
    // without stopping the shared server.
    tests::TcpRelay relay(server.host, server.port);
    zelq::connection_params login = tests::test_login();
    login.port = relay.port();
    HelmframeWindow window(login, names({database.name(), other.name()}));
    settle(window);
    ASSERT_EQ(window.current_database, std::optional<QString>(name));

    ConsoleCapture console;
    // The check is called directly instead of waiting 90 s for the timer; a healthy probe prints
    // the database name in brackets.
    window.check_connection_status();
    ASSERT_TRUE(wait_until([&] { return console.contains("✓ 数据库连接正常 [" + database.name() + "] "); }));

    // The server goes away: the tick reports it, tries once, and the window keeps working.
    relay.stop();
    // With the relay stopped, the probe reports the loss and makes one reconnect attempt, which
    // fails.
    window.check_connection_status();
    ASSERT_TRUE(wait_until([&] { return console.contains("✗ 自动重连失败: "); }));
    EXPECT_TRUE(console.contains("⚠ 检测到连接断开，尝试重新连接: "));
    EXPECT_TRUE(console.contains("✗ 自动重连失败: 数据库连接失败: "));
    EXPECT_EQ(window.current_database, std::optional<QString>(name));

    // A failed switch meanwhile does not move what the monitor rebuilds.
    boxes.clear();
    // Switching while the link is down fails with an error box, and current_database still names
    // the first database afterwards.
    window.on_database_selected(QString::fromStdString(other.name()));
    settle(window);
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes().back().title, QStringLiteral("错误"));

    relay.start();
    // Once the relay is running again, the next check reconnects to the first database, not to the
    // one named in the failed switch, and the timer stays active.
    window.check_connection_status();
    ASSERT_TRUE(wait_until([&] { return console.contains("✓ 数据库连接已自动恢复"); }));
    EXPECT_EQ(window.pg_connection->database, database.name());
    EXPECT_TRUE(window.pg_connection->is_connected());
    EXPECT_EQ(window.shelfview->current_connected_database(), std::optional<QString>(name));
    EXPECT_TRUE(window.connection_timer->isActive());
}

TEST(HelmframeWindow, ASilentNetworkDoesNotFreezeTheWindow) {
    ScriptedDialogs boxes;  // the workspace reports its failed loads in boxes
    ScratchDatabase database;
    const auto& server = zelq::testing::test_server();
    tests::TcpRelay relay(server.host, server.port);
    zelq::connection_params login = tests::test_login();
    login.port = relay.port();
    HelmframeWindow window(login, names({database.name()}));
    settle(window);
    ConsoleCapture console;
    // After hang() the connection stays open but nothing comes back, so the probe blocks instead
    // of failing.
    relay.hang();
    window.check_connection_status();
    // The probe waits on the silent connection; the window keeps serving events.
    int served = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++served; });
    // The ticker fires every 10 ms; ten ticks (about 100 ms) show that the event loop keeps
    // running while the probe waits elsewhere.
    ticker.start(10);
    EXPECT_TRUE(wait_until([&] { return served >= 10; }));
    window.check_connection_status();  // a second tick while the probe still waits starts nothing
    // Stopping the relay turns the silent wait into a broken connection, which the waiting probe
    // then reports as a loss.
    relay.stop();
    ASSERT_TRUE(wait_until([&] { return console.contains("⚠ 检测到连接断开，尝试重新连接: "); }));
    relay.start();
    // The reconnect begun while the relay was stopped may still fail; the monitor's next ticks
    // (a tick during a reconnect starts nothing) then reconnect through the running relay.
    ASSERT_TRUE(wait_until([&] {
        // Each pass of the wait issues another tick, so the loop keeps trying until one reconnect
        // runs entirely after relay.start().
        window.check_connection_status();
        return console.contains("✓ 数据库连接已自动恢复");
    }));
}

TEST(HelmframeWindow, CreateRefillsTheListAfterTheBoxAndRefusesAnExistingName) {
    ScratchDatabase open_one;
    HelmframeWindow window(tests::test_login(), names({open_one.name()}));
    settle(window);
    // The process id in the name keeps concurrent runs on the same server apart; any leftover copy
    // from an earlier run is dropped first.
    const std::string fresh = "zelq_hf_created_" + std::to_string(::getpid());
    zelq::testing::drop_database_if_exists(fresh);
    ScriptedDialogs boxes;
    ConsoleCapture console;
    // The hook runs while the success box is shown, so the check inside sees the list as it was
    // before the refill.
    boxes.on_box([&](const guitesting::RecordedBox& box) {
        if (box.title == QStringLiteral("成功")) {
            // The list is refilled only after the box.
            EXPECT_FALSE(window.shelfview->get_existing_database_names().contains(QString::fromStdString(fresh)));
        }
    });
    window.on_create_database_requested(QString::fromStdString(fresh));
    settle(window);
    EXPECT_TRUE(tests::database_exists(fresh));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.box_summaries()[0],
              QStringLiteral("成功|数据库 '") + QString::fromStdString(fresh) + QStringLiteral("' 创建成功！"));
    EXPECT_TRUE(window.shelfview->get_existing_database_names().contains(QString::fromStdString(fresh)));
    EXPECT_EQ(window.status_loading_label->text(), QStringLiteral("数据库创建完成"));
    // Creating a database does not switch to it: the open database stays current.
    EXPECT_EQ(window.current_database, std::optional<QString>(QString::fromStdString(open_one.name())));
    EXPECT_TRUE(console.contains("✓ 数据库 " + fresh + " 创建成功\n"));

    boxes.clear();
    // A second create with the same name is refused with the create-failed box, which quotes the
    // server's error, and the status is set to failure.
    window.on_create_database_requested(QString::fromStdString(fresh));
    settle(window);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.box_summaries()[0], QStringLiteral("创建失败|创建数据库时出错:\n\n创建数据库失败: 数据库 '") +
                                            QString::fromStdString(fresh) + QStringLiteral("' 已存在"));
    EXPECT_EQ(window.status_loading_label->text(), QStringLiteral("数据库创建失败"));
    zelq::testing::drop_database_if_exists(fresh);
}

TEST(HelmframeWindow, DeleteWithASecondSessionOpenThroughTheDialog) {
    ScratchDatabase open_one;
    ScratchDatabase victim;
    // A second session to the victim stays open, so the dialog has one active connection to list
    // and the delete has to end it.
    PgConnPtr second_session = victim.connect();
    const QString name = QString::fromStdString(victim.name());
    HelmframeWindow window(tests::test_login(), names({open_one.name(), victim.name()}));
    settle(window);
    ASSERT_TRUE(window.shelfview->get_existing_database_names().contains(name));

    ScriptedDialogs boxes;
    // The Yes is scripted for the message box that follows the dialog's confirmation.
    boxes.answer_next(QMessageBox::Yes);
    ConsoleCapture console;
    QString listed;
    // The handler is registered before the request, so it runs once the dialog opens modally: it
    // records the connection listing, types the word the delete expects and presses Ok.
    tests::when_modal<DeleteDatabaseDialog>([&](DeleteDatabaseDialog& dialog) {
        listed = dialog.connection_text->toPlainText();
        dialog.confirm_edit->setText("DELETE");
        dialog.button_box->button(QDialogButtonBox::Ok)->click();
    });
    window.on_delete_database_requested(name);
    settle(window);
    EXPECT_TRUE(listed.startsWith(QStringLiteral("发现 1 个活跃连接：")));
    EXPECT_FALSE(tests::database_exists(victim.name()));
    // The second session was ended by the delete, and the window's own connection to the other
    // database is untouched.
    EXPECT_FALSE(tests::alive(second_session.get()));
    EXPECT_FALSE(window.shelfview->get_existing_database_names().contains(name));
    EXPECT_EQ(window.status_loading_label->text(), QStringLiteral("数据库删除完成"));
    EXPECT_TRUE(console.contains("数据库 " + victim.name() + " 删除操作完成\n"));
    EXPECT_TRUE(window.pg_connection->is_connected());
}

TEST(HelmframeWindow, ResetAndCancelledReset) {
    ScratchDatabase open_one;
    ScratchDatabase victim;
    {
        PgConnPtr session = victim.connect();
        // The row is inserted so the reset can be seen to empty the table; the session closes at
        // the end of the block.
        zelq::testing::exec(session.get(), "INSERT INTO units (unit_name) VALUES ('before reset')");
    }
    // The closed session is gone from the server before the dialog counts the sessions.
    ASSERT_TRUE(wait_until([&] { return tests::client_sessions(victim.name()) == 0; }));
    const QString name = QString::fromStdString(victim.name());
    HelmframeWindow window(tests::test_login(), names({open_one.name(), victim.name()}));
    settle(window);

    ScriptedDialogs boxes;
    ConsoleCapture console;
    // Rejecting the dialog takes the cancel path: it prints the cancel line and sets the status to
    // neither failure nor completion.
    tests::when_modal<DeleteDatabaseDialog>([](DeleteDatabaseDialog& dialog) { dialog.reject(); });
    window.on_reset_database_requested(name);
    settle(window);
    EXPECT_TRUE(console.contains("用户取消重置数据库: " + victim.name() + "\n"));
    EXPECT_NE(window.status_loading_label->text(), QStringLiteral("操作失败"));
    EXPECT_NE(window.status_loading_label->text(), QStringLiteral("数据库重置完成"));

    boxes.answer_next(QMessageBox::Yes);
    tests::when_modal<DeleteDatabaseDialog>([](DeleteDatabaseDialog& dialog) {
        // The reset expects RESET as its confirmation word, where a delete expects DELETE.
        dialog.confirm_edit->setText("RESET");
        dialog.button_box->button(QDialogButtonBox::Ok)->click();
    });
    window.on_reset_database_requested(name);
    settle(window);
    EXPECT_TRUE(console.contains("数据库 " + victim.name() + " 重置操作完成\n"));
    EXPECT_EQ(window.status_loading_label->text(), QStringLiteral("数据库重置完成"));
    // After the reset the name is still in the list and units still exists, but its count is "0",
    // so the database was rebuilt without its rows.
    EXPECT_TRUE(window.shelfview->get_existing_database_names().contains(name));
    PgConnPtr fresh = victim.connect();
    EXPECT_EQ(zelq::testing::query_value(fresh.get(), "SELECT count(*) FROM units"), "0");
}

TEST(HelmframeWindow, AFailedDeleteIsAFailureNotACancellation) {
    ScratchDatabase open_one;
    // No database has this name, so the confirmed delete fails on the server.
    const QString missing = QStringLiteral("zelq_hf_gone_before_delete");
    HelmframeWindow window(tests::test_login(), names({open_one.name()}));
    settle(window);
    ScriptedDialogs boxes;
    boxes.answer_next(QMessageBox::Yes);
    ConsoleCapture console;
    tests::when_modal<DeleteDatabaseDialog>([](DeleteDatabaseDialog& dialog) {
        dialog.confirm_edit->setText("DELETE");
        dialog.button_box->button(QDialogButtonBox::Ok)->click();  // fails: no such database
        // This handler is registered inside the first one, so it catches the second modal
        // DeleteDatabaseDialog, the one that shows the failure, and rejects it; that rejection
        // must not be logged as a user cancellation.
        tests::when_modal<DeleteDatabaseDialog>([](DeleteDatabaseDialog& failed) { failed.reject(); });
    });
    window.on_delete_database_requested(missing);
    settle(window);
    EXPECT_TRUE(console.contains("✗ 删除数据库失败: 删除数据库失败: 数据库 '" + missing.toStdString() + "' 不存在\n"));
    EXPECT_FALSE(console.contains("用户取消删除数据库"));
    EXPECT_TRUE(console.contains("✓ 管理员连接已关闭"));  // the list was refilled
    // The status reports a failure, not a cancellation.
    EXPECT_EQ(window.status_loading_label->text(), QStringLiteral("操作失败"));
}

TEST(HelmframeWindow, ClosingStopsTheMonitorAndDisconnects) {
    ScratchDatabase database;
    // The window is held by a unique_ptr so its fields can still be read after close() and before
    // it is destroyed.
    auto window = std::make_unique<HelmframeWindow>(tests::test_login(), names({database.name()}));
    settle(*window);
    const auto handle = window->pg_connection;
    window->show();
    ConsoleCapture console;
    window->close();
    // close() clears both the monitor timer and the connection handle, and disconnects the handle
    // it held.
    EXPECT_EQ(window->connection_timer, nullptr);
    EXPECT_EQ(window->pg_connection, nullptr);
    EXPECT_FALSE(handle->is_connected());
    EXPECT_TRUE(console.contains("✓ 长连接已断开，应用程序正常退出\n"));
    EXPECT_FALSE(window->isVisible());
}

TEST(HelmframeWindow, StatusTextsOfTheWorkspaceAppearUnchanged) {
    zelq::connection_params login = tests::test_login();
    // An unused port and an empty name list give a window with no database open, so only the
    // status texts are exercised.
    login.port = tests::unused_port();
    HelmframeWindow window(login, {});
    settle(window);
    // update_global_status shows its text verbatim, and an empty string clears the label.
    window.update_global_status(QStringLiteral("已加载 12 行"));
    EXPECT_EQ(window.status_loading_label->text(), QStringLiteral("已加载 12 行"));
    window.update_global_status(QString());
    EXPECT_EQ(window.status_loading_label->text(), QString());
}

TEST(HelmframeWindow, MonitorReconnectsAfterTheServerRestarts) {
    ScriptedDialogs boxes;  // the workspace reports its failed loads in boxes
    // A private cluster is used because this test stops and restarts the whole server, which the
    // shared test server cannot be made to do.
    tests::PrivateCluster cluster;
    const zelq::connection_params login = cluster.login();
    // postgres is not a managed name, so zelq_default is the database opened.
    HelmframeWindow window(login, {"postgres", "zelq_default"});
    settle(window);
    ASSERT_EQ(window.current_database, std::optional<QString>(QStringLiteral("zelq_default")));
    const auto first_handle = window.pg_connection;

    ConsoleCapture console;
    cluster.stop();
    window.check_connection_status();
    ASSERT_TRUE(wait_until([&] { return console.contains("✗ 自动重连失败: "); }));
    EXPECT_TRUE(console.contains("⚠ 检测到连接断开，尝试重新连接: "));
    // The window stays enabled while the reconnect fails.
    EXPECT_TRUE(window.isEnabled());

    cluster.start();
    window.check_connection_status();
    ASSERT_TRUE(wait_until([&] { return console.contains("✓ 数据库连接已自动恢复"); }));
    // After the restart the monitor builds a new handle to the same database, and a query through
    // it reports zelq_default.
    EXPECT_NE(window.pg_connection, first_handle);
    EXPECT_EQ(window.pg_connection->database, "zelq_default");
    EXPECT_TRUE(window.pg_connection->is_connected());
    EXPECT_EQ(window.pg_connection->execute_query("SELECT current_database()").rows.at(0).at(0), "zelq_default");
    // The window is closed while the cluster is still running; the cluster is destroyed at scope
    // end after the window.
    window.close();
}

// Whether a statement reading `table` runs in `database` now.
bool statement_running(const std::string& database, const std::string& table) {
    // A fresh admin connection is opened on each call; the count covers active statements in
    // `database` whose text contains public."table", so "units" matches any query that names
    // public."units".
    PgConnPtr admin = zelq::testing::connect_to("postgres");
    return zelq::testing::query_value(admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database +
                                                       "' AND state = 'active' AND query LIKE '%public.\"" + table +
                                                       "\"%'") != "0";
}

// units is replaced by a view that sleeps 100000 s for each row, so the tab's read of units can
// only end if it is severed.
TEST(HelmframeWindow, ASwitchWhileATabsStatementSleepsDoesNotWaitForItAndSeversIt) {
    ScriptedDialogs boxes;
    ScratchDatabase slow;
    ScratchDatabase other;
    {
        PgConnPtr conn = slow.connect();
        // The renamed table is kept under the view, so queries against public.units reach the
        // sleeping view.
        zelq::testing::exec(conn.get(), "ALTER TABLE public.units RENAME TO units_real");
        zelq::testing::exec(conn.get(), "CREATE VIEW public.units AS SELECT t.* FROM public.units_real t,"
                                        " LATERAL (SELECT pg_sleep(100000)) s");
    }
    HelmframeWindow window(tests::test_login(), names({slow.name(), other.name()}));
    settle(window);
    auto& workspace = *window.multi_table_widget;
    // Selecting the units tab starts its load, which then blocks in the view.
    workspace.tab_widget->setCurrentIndex(workspace.tab_widget->indexOf(workspace.table_tabs.at("units")));
    ASSERT_TRUE(wait_until([&] { return statement_running(slow.name(), "units"); }));

    window.on_database_selected(QString::fromStdString(other.name()));
    // on_database_selected returns before the switch is done; settle then waits for it to finish.
    EXPECT_FALSE(window.idle());  // the switch runs in the background
    settle(window);
    EXPECT_EQ(window.current_database, std::optional<QString>(QString::fromStdString(other.name())));
    // The sleeping statement leaves pg_stat_activity, so the switch severed it instead of waiting
    // 100000 s, and the tab stopped loading without an error box.
    EXPECT_TRUE(wait_until([&] { return !statement_running(slow.name(), "units"); }));
    EXPECT_TRUE(wait_until([&] { return !workspace.is_loading("units"); }));
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(window.status_database_label->text().endsWith("/" + QString::fromStdString(other.name())), true);
}

TEST(HelmframeWindow, AgainstASilentServerNothingWaitsAndClosingSeversEverything) {
    ScriptedDialogs boxes;
    ScratchDatabase open_one;
    ScratchDatabase other;
    const auto& server = zelq::testing::test_server();
    tests::TcpRelay relay(server.host, server.port);
    zelq::connection_params login = tests::test_login();
    login.port = relay.port();
    auto window = std::make_unique<HelmframeWindow>(login, names({open_one.name(), other.name()}));
    settle(*window);
    // From here on the relay forwards nothing, so every new request against the server hangs.
    relay.hang();

    window->refresh_database_list();
    // The refill of the list is still running right after it is requested, so the call did not
    // wait for the server.
    EXPECT_TRUE(window->shelfview->list_refresh_running());
    window->on_create_database_requested(QStringLiteral("zelq_hf_never_created"));
    window->on_database_selected(QString::fromStdString(other.name()));
    // The delete dialog opens at once and shows its loading state; it is closed while it loads.
    bool seen_loading = false;
    // on_delete_database_requested runs the dialog modally and only returns once it closes, so
    // this timer fires inside that dialog's loop after 300 ms and closes it.
    QTimer::singleShot(300, [&] {
        if (auto* dialog = qobject_cast<DeleteDatabaseDialog*>(QApplication::activeModalWidget())) {
            seen_loading = dialog->busy() &&
                           dialog->connection_text->toPlainText() == QString::fromUtf8(texts::LOADING_CONNECTIONS);
            dialog->reject();
        }
    });
    window->on_delete_database_requested(QString::fromStdString(other.name()));
    // The dialog showed its loading text while busy, and once it is rejected the window is still
    // not idle, because the refill, create and switch still hang.
    EXPECT_TRUE(seen_loading);
    EXPECT_FALSE(window->idle());
    EXPECT_TRUE(boxes.boxes().empty());

    ConsoleCapture console;
    // close() has to return even though the server never answers; afterwards the window reports
    // idle.
    window->close();  // severs the switch, the create and the refill: returns without the server
    EXPECT_TRUE(window->idle());
    EXPECT_TRUE(console.contains("✓ 长连接已断开，应用程序正常退出\n"));
    // The window is destroyed before the relay resumes, so the hung create cannot complete later:
    // the database is never created.
    window.reset();
    relay.resume();
    EXPECT_FALSE(tests::database_exists("zelq_hf_never_created"));
}

TEST(HelmframeWindow, ClosingDuringAnExportWaitingInItsStatementStopsItAndSaysSo) {
    ScriptedDialogs boxes;
    ScratchDatabase source;
    PgConnPtr locker = source.connect();
    // 1000 rows, one minute apart, going back from now (about 16.7 hours); the export range, from
    // 30 days back to one day ahead, covers all of them.
    zelq::testing::exec(locker.get(), "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT now() - make_interval("
                                      "secs => k * 60), 1, k FROM generate_series(1, 1000) k");
    zelq::testing::exec(locker.get(), "BEGIN");
    // The exclusive lock is held in an open transaction, so the export's read of tsdata waits on
    // it.
    zelq::testing::exec(locker.get(), "LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");
    QTemporaryDir folder;
    auto window = std::make_unique<HelmframeWindow>(tests::test_login(), names({source.name()}));
    settle(*window);
    shelfview::export_params request;
    request.end = QDateTime::currentDateTime().addDays(1);
    request.start = request.end.addDays(-30);
    request.output_dir = folder.path();
    request.export_name = QStringLiteral("closed_mid_way");
    window->shelfview->start_export(QString::fromStdString(source.name()), request);
    ASSERT_TRUE(wait_until([&] {
        // A new admin connection is made on each poll; any session in the source database waiting
        // on a lock means the export has reached its statement.
        PgConnPtr watcher = zelq::testing::connect_to("postgres");
        return zelq::testing::query_value(watcher.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                                             source.name() + "' AND wait_event_type = 'Lock'") != "0";
    }));
    ConsoleCapture console;
    window->close();  // the lock is still held: only the sever ends the export's wait
    // Every export run ends after close(), even though the lock is still held; the stopped text is
    // printed, and the output folder has no files left in it.
    EXPECT_TRUE(wait_until([&] { return window->shelfview->running_runs() == 0; }));
    EXPECT_TRUE(console.contains(std::string(shelfview::EXPORT_STOPPED_TEXT) + "\n")) << console.text();
    EXPECT_TRUE(console.contains("✓ 长连接已断开，应用程序正常退出\n"));
    // The lock is released only after the checks, so nothing but the sever could have ended the
    // export.
    zelq::testing::exec(locker.get(), "ROLLBACK");
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// A package of 48,000 samples of 4 tags over eight days (one chunk file every four hours).
std::string export_package(const std::string& folder) {
    // The export module is initialized before export_zelq_optimized is called.
    zelq::bundlesave::initialize_module();
    ScratchDatabase source;
    PgConnPtr conn = source.connect();
    zelq::testing::exec(conn.get(), "INSERT INTO units (unit_id, unit_name, unit_name_zh) VALUES (1, 'm', '米')");
    zelq::testing::exec(conn.get(), "INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id) "
                                    "VALUES (1, 'l', '长度', 1)");
    zelq::testing::exec(conn.get(), "INSERT INTO sources (source_id, source_name, source_type) VALUES (1, 'p', 'opc')");
    zelq::testing::exec(conn.get(), "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, is_deleted) "
                                    "SELECT k, 'tag ' || k, 1, 1, false FROM generate_series(1, 4) AS k");
    // Rows are 14.4 s apart: 48000 × 14.4 = 691200 s, which is eight days; 1 + k % 4 cycles
    // through tags 1 to 4, giving 12000 rows per tag. The last row, k = 47999, falls 691185.6 s
    // after the start.
    zelq::testing::exec(conn.get(), "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT timestamptz "
                                    "'2024-01-01 00:00:00+00' + make_interval(secs => k * 14.4), 1 + k % 4, k "
                                    "FROM generate_series(0, 47999) k");
    // The range from 2023-12-31 to 2024-01-10 contains every row, and the returned path is the
    // final zip of a successful export.
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        conn.get(), zelq::parse_iso_form("2023-12-31T00:00:00+00:00"),
        zelq::parse_iso_form("2024-01-10T00:00:00+00:00"), folder, std::string("closing"), {},
        [](const std::string&) {});
    EXPECT_EQ(exported.status, "success");
    return exported.final_zip_path;
}

// Whether `database` exists and its tsdata has lost its key (the import loads without it).
bool key_dropped(const std::string& database) {
    try {
        PgConnPtr conn = zelq::testing::connect_to(database);
        // The result is true only if tsdata exists and has no primary-key constraint (contype
        // 'p').
        return zelq::testing::query_value(conn.get(), "SELECT to_regclass('public.tsdata') IS NOT NULL AND NOT EXISTS "
                                                      "(SELECT 1 FROM pg_constraint WHERE conrelid = "
                                                      "'public.tsdata'::regclass AND contype = 'p')") == "t";
    } catch (const std::exception&) {
        // A database that cannot be connected to yet counts as not dropped, so the watcher keeps
        // polling until the import has created it.
        return false;  // not created yet
    }
}

// Closing the window while a create-and-import loads: close() returns while the stopped
// import's key rebuild still waits (another session holds tsdata), the GUI thread goes on
// serving its timers, and the application ends only once the rebuild has brought the key back.
TEST(HelmframeWindow, ClosingDuringACreateAndImportReturnsAtOnceAndTheApplicationEndsAfterTheKeyRebuild) {
    ScriptedDialogs boxes;
    QTemporaryDir folder;
    const std::string package = export_package(folder.path().toStdString());
    const std::string target = "zelq_hf_closing_" + std::to_string(::getpid());
    // The application name equals the target name; it is passed through the login, so
    // session_count can pick out the import's own sessions.
    const std::string application = target;
    zelq::testing::drop_database_if_exists(target);

    auto window = std::make_unique<HelmframeWindow>(tests::test_login(), names({}));
    settle(*window);
    window->show();
    shelfview::import_params request;
    request.database_name = target;
    request.zip_file = package;
    request.login = tests::test_login();
    request.login.extra.emplace_back("application_name", application);

    // Once the import has dropped the key, a second session holds tsdata so that adding the
    // key back has to wait for it.
    PgConnPtr locker;
    std::atomic<bool> locked{false};
    std::atomic<bool> watching{true};
    // The watcher polls every 2 ms until the key is gone, then opens a transaction holding a lock
    // on tsdata, so the key rebuild has to wait; watching lets the main thread stop it if the wait
    // times out.
    std::thread watcher([&] {
        while (watching && !key_dropped(target)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!watching) {
            return;
        }
        locker = zelq::testing::connect_to(target);
        zelq::testing::exec(locker.get(), "BEGIN");
        zelq::testing::exec(locker.get(), "LOCK TABLE tsdata IN ACCESS SHARE MODE");
        locked = true;
    });
    window->shelfview->start_create_and_import(request);
    // The watcher is stopped and joined before the assert, so the thread never outlives the locals
    // it captures by reference.
    const bool held = wait_until([&] { return locked.load(); });
    watching = false;
    watcher.join();
    ASSERT_TRUE(held);

    ConsoleCapture console;
    bool close_returned = false;
    bool rebuild_waited_after_close = false;
    QTimer poll;
    // Every 20 ms after close() returns, this checks for an import session waiting on a lock; the
    // first time it finds one it records that and rolls back the locker, which lets the rebuild
    // finish.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (close_returned && !rebuild_waited_after_close &&
            zelq::testing::session_count(application, /*waiting_for_lock=*/true) > 0) {
            rebuild_waited_after_close = true;
            zelq::testing::exec(locker.get(), "ROLLBACK");
        }
    });
    // Posting with zero delay makes close() run inside the application loop that
    // QApplication::exec starts below, so that loop is still running while the import finishes
    // after close returns.
    QTimer::singleShot(0, window.get(), [&] {
        window->close();
        close_returned = true;
        poll.start(20);
    });
    // After 120000 ms the watchdog ends the loop with code 2; code 0 means the application ended
    // by itself once the rebuild was done.
    QTimer watchdog;  // the application never ended
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    watchdog.start(120000);
    const int code = QApplication::exec();
    watchdog.stop();
    poll.stop();
    // If the wait was never seen, the lock is still released here so that cleanup is not blocked.
    if (!rebuild_waited_after_close) {
        zelq::testing::exec(locker.get(), "ROLLBACK");
    }
    locker.reset();

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(rebuild_waited_after_close);
    EXPECT_EQ(window->shelfview->running_runs(), 0);
    // The import printed its stopped text, yet tsdata ends up with its single primary key, so
    // stopping the import still restored the key.
    EXPECT_TRUE(console.contains(std::string(bundleload::IMPORT_STOPPED_TEXT) + "\n")) << console.text();
    {
        PgConnPtr conn = zelq::testing::connect_to(target);
        EXPECT_EQ(zelq::testing::query_value(conn.get(), "SELECT count(*) FROM pg_constraint WHERE conrelid = "
                                                         "'public.tsdata'::regclass AND contype = 'p'"),
                  "1");
    }
    window.reset();
    EXPECT_TRUE(boxes.boxes().empty());
    // The target is dropped at the end so a later run starts without it.
    zelq::testing::drop_database_if_exists(target);
}

}  // namespace
}  // namespace zelq::helmframe
