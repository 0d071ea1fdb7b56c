// The typed confirmation of delete and reset, against the test cluster.
#include "delete_database_dialog.h"
#include "console_capture.h"
#include "event_wait.h"
#include "helmframe_test_support.h"
#include "helmframe_texts.h"
#include "tcp_relay.h"
#include "scripted_dialogs.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace zelq::helmframe {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;
using zelq::testing::ScratchDatabase;

// Runs the event loop until the dialog's jobs have reported.
void settle(const DeleteDatabaseDialog& dialog) {
    // Polls busy() every 5 ms, so the loop ends within one tick of the dialog's jobs reporting;
    // the 60-second single shot caps the wait when a job never answers, and the assertion below
    // then fails.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dialog.busy()) {
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // A dialog that is already idle never enters the loop, so nothing waits for the first tick.
    if (dialog.busy()) {
        loop.exec();
    }
    // An ASSERT in a void helper only returns from settle itself, so the calling test carries on
    // after this failure.
    ASSERT_FALSE(dialog.busy());
}

// The Ok button's enabled state is how these tests read the dialog's verdict on the typed keyword.
QPushButton* ok_button(const DeleteDatabaseDialog& dialog) {
    return dialog.button_box->button(QDialogButtonBox::Ok);
}

// Builds one listed session; the user is optional so that the formatter's handling of a missing
// user can be checked, as the second session in the list test does.
hostlink::active_connection session(int pid, std::optional<std::string> user, const char* address,
                                    const char* application, const char* state) {
    hostlink::active_connection entry;
    entry.pid = pid;
    entry.usename = std::move(user);
    entry.client_addr = address;
    entry.application_name = application;
    entry.state = state;
    return entry;
}

// The operation type is matched by exact spelling: "Reset" and an unknown "drop" both get the
// delete wording, so those rows leave the question null and only their title and keyword are
// compared.
TEST(DeleteDialogTexts, EachModeHasItsOwnWords) {
    struct Case {
        const char* operation_type;
        const char* title;
        const char* keyword;
        const char* question;
    };
    const Case cases[] = {
        {"delete", "删除数据库 - zelq_x", "DELETE",
         "确定要删除数据库 'zelq_x' 吗？\n此操作将断开 3 个连接并永久删除数据库。\n\n所有数据将永久丢失！\n\n"
         "这个操作不可撤销！"},
        {"reset", "重置数据库 - zelq_x", "RESET",
         "确定要重置数据库 'zelq_x' 吗？\n此操作将断开 3 个连接并永久删除数据库。\n\n"
         "重置操作将删除当前数据库并从模板重新创建。\n所有数据将永久丢失！\n\n这个操作不可撤销！"},
        {"Reset", "删除数据库 - zelq_x", "DELETE", nullptr},
        {"drop", "删除数据库 - zelq_x", "DELETE", nullptr},
    };
    // The placeholder is checked as derived from the mode's own keyword, and final_question(3) has
    // to place the count 3 in its text.
    for (const Case& c : cases) {
        const DeleteDialogMode mode = delete_dialog_mode(c.operation_type, "zelq_x");
        EXPECT_EQ(mode.window_title, QString::fromUtf8(c.title)) << c.operation_type;
        EXPECT_EQ(mode.keyword, QString::fromUtf8(c.keyword)) << c.operation_type;
        EXPECT_EQ(mode.placeholder, QStringLiteral("请输入 ") + mode.keyword);
        if (c.question != nullptr) {
            EXPECT_EQ(mode.final_question(3), QString::fromUtf8(c.question)) << c.operation_type;
        }
    }
    // instruction() and keyword_warning() are checked once each, for reset and for delete, since
    // each names both the keyword and the operation.
    EXPECT_EQ(delete_dialog_mode("reset", "zelq_x").instruction(),
              QStringLiteral("请输入 'RESET' 以确认重置操作（区分大小写）："));
    EXPECT_EQ(delete_dialog_mode("delete", "zelq_x").keyword_warning(),
              QStringLiteral("请准确输入 'DELETE' 以确认删除操作"));
}

TEST(DeleteDialogTexts, SessionListHasAHeaderAndFiveLinesEach) {
    // An empty list gives the single no-connections line, with no header and no numbering.
    EXPECT_EQ(format_connection_info({}), QStringLiteral("当前没有活跃连接"));
    // The second session has no user; the expected text shows it printed as N/A, entries numbered
    // from 1, five indented lines each, and a blank line after every entry including the last.
    const QString text = format_connection_info({session(41, std::string("postgres"), "127.0.0.1", "psql", "idle"),
                                                 session(52, std::nullopt, "localhost", "N/A", "active")});
    EXPECT_EQ(text, QStringLiteral(
                        "发现 2 个活跃连接：\n\n"
                        "1. PID: 41\n   用户: postgres\n   客户端地址: 127.0.0.1\n   应用程序: psql\n   状态: idle\n\n"
                        "2. PID: 52\n   用户: N/A\n   客户端地址: localhost\n   应用程序: N/A\n   状态: active\n\n"));
}

TEST(DeleteDatabaseDialog, OkFollowsTheExactKeywordBothWays) {
    ScratchDatabase database;
    // Each pass builds a fresh dialog on the same scratch database and settles it before typing,
    // so the connection listing has finished first.
    for (const char* operation : {"delete", "reset"}) {
        DeleteDatabaseDialog dialog(QString::fromStdString(database.name()), tests::test_login(), operation);
        settle(dialog);
        const QString keyword = QString::fromUtf8(std::string(operation) == "reset" ? "RESET" : "DELETE");
        const QString other = QString::fromUtf8(std::string(operation) == "reset" ? "DELETE" : "RESET");
        // With the field still empty, Ok starts disabled.
        EXPECT_FALSE(ok_button(dialog)->isEnabled());
        // Lower case, a leading space, a trailing space and the other mode's keyword must all be
        // refused, so the match neither trims nor folds case.
        for (const QString& wrong :
             {keyword.toLower(), QStringLiteral(" ") + keyword, keyword + QStringLiteral(" "), other}) {
            dialog.confirm_edit->setText(wrong);
            EXPECT_FALSE(ok_button(dialog)->isEnabled()) << wrong.toStdString();
        }
        dialog.confirm_edit->setText(keyword);
        EXPECT_TRUE(ok_button(dialog)->isEnabled());
        // Removing one character after a match disables Ok again, so the check runs on every edit
        // and not only on the first match.
        dialog.confirm_edit->backspace();
        EXPECT_FALSE(ok_button(dialog)->isEnabled());
    }
}

TEST(DeleteDatabaseDialog, ListsTheOtherSessionsWhileItIsBuilt) {
    ScratchDatabase database;
    {
        ConsoleCapture console;
        DeleteDatabaseDialog dialog(QString::fromStdString(database.name()), tests::test_login());
        settle(dialog);
        EXPECT_EQ(dialog.connection_text->toPlainText(), QStringLiteral("当前没有活跃连接"));
        EXPECT_TRUE(dialog.connection_info.empty());
        EXPECT_EQ(console.text(), "");
    }
    // Both connections stay open for the second dialog's whole life, and the expected count of 2
    // equals the two opened here.
    PgConnPtr first = database.connect();
    PgConnPtr second = database.connect();
    DeleteDatabaseDialog dialog(QString::fromStdString(database.name()), tests::test_login());
    settle(dialog);
    ASSERT_EQ(dialog.connection_info.size(), 2u);
    // The entry numbered 2 must carry the backend PID of the connection opened second.
    EXPECT_TRUE(dialog.connection_text->toPlainText().startsWith(QStringLiteral("发现 2 个活跃连接：\n\n1. PID: ")));
    EXPECT_TRUE(dialog.connection_text->toPlainText().contains(QStringLiteral("2. PID: ") +
                                                               QString::number(PQbackendPID(second.get())) + "\n"));
}

TEST(DeleteDatabaseDialog, UnreachableServerStillOpensWithTheFailureInTheList) {
    // unused_port gives a login that reaches no server; the dialog must still open, with the error
    // where the list goes, and must log both the failure and the closing of the admin connection.
    zelq::connection_params login = tests::test_login();
    login.port = tests::unused_port();
    ConsoleCapture console;
    DeleteDatabaseDialog dialog("zelq_anything", login);
    settle(dialog);
    const QString text = dialog.connection_text->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("获取连接信息失败: 数据库连接失败: "))) << text.toStdString();
    EXPECT_TRUE(console.contains("✗ 获取连接信息失败: 数据库连接失败: "));
    EXPECT_TRUE(console.contains("✓ 管理员连接已关闭"));

    // After the failed listing the count is 0, so the final question speaks of 0 connections;
    // answering No ends there, with exactly one box.
    ScriptedDialogs boxes;
    boxes.answer_next(QMessageBox::No);
    dialog.confirm_edit->setText("DELETE");
    dialog.accept_operation();
    settle(dialog);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.boxes()[0].text.contains(QStringLiteral("此操作将断开 0 个连接")));
}

TEST(DeleteDatabaseDialog, DeleteWithASecondSessionOpenEndsItAndDrops) {
    ScratchDatabase database;
    PgConnPtr other = database.connect();
    const QString name = QString::fromStdString(database.name());
    DeleteDatabaseDialog dialog(name, tests::test_login(), "delete");
    settle(dialog);
    ASSERT_EQ(dialog.connection_info.size(), 1u);

    // The first pass answers No to the final question: nothing is dropped, and the dialog stays
    // open with Ok enabled and the keyword kept, so a retry needs no retyping.
    ScriptedDialogs boxes;
    boxes.answer_next(QMessageBox::No);
    dialog.confirm_edit->setText("DELETE");
    dialog.accept_operation();
    settle(dialog);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(tests::database_exists(database.name()));
    EXPECT_TRUE(ok_button(dialog)->isEnabled());
    EXPECT_EQ(dialog.confirm_edit->text(), QStringLiteral("DELETE"));

    // The second pass answers Yes. The three boxes are the first pass's question, this final
    // confirmation (default No) and the success report, and the held session no longer answers
    // after the drop.
    ConsoleCapture console;
    boxes.answer_next(QMessageBox::Yes);
    dialog.accept_operation();
    settle(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(tests::database_exists(database.name()));
    EXPECT_FALSE(tests::alive(other.get()));
    ASSERT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(boxes.boxes()[1].title, QStringLiteral("最终确认"));
    EXPECT_EQ(boxes.boxes()[1].default_button, QMessageBox::No);
    EXPECT_EQ(boxes.box_summaries()[2], QStringLiteral("删除成功|数据库 '") + name + QStringLiteral("' 已成功删除！"));
    EXPECT_TRUE(console.contains("✓ 数据库 " + database.name() + " 删除成功\n"));
    EXPECT_TRUE(console.contains("✓ 删除对话框中的数据库连接已关闭\n"));
}

TEST(DeleteDatabaseDialog, ASessionThatAppearedSinceTheListIsToldBeforeTheDrop) {
    ScratchDatabase database;
    const QString name = QString::fromStdString(database.name());
    DeleteDatabaseDialog dialog(name, tests::test_login(), "delete");
    settle(dialog);
    ASSERT_TRUE(dialog.connection_info.empty());
    // This session opens after the listing counted 0, before the operator confirms.
    PgConnPtr newcomer = database.connect();

    ScriptedDialogs boxes;
    // The dialog recounts after the final question; seeing 0 become 1 it shows the
    // changed-connections box, and No there stops without dropping.
    boxes.answer_next(QMessageBox::Yes);  // final question
    boxes.answer_next(QMessageBox::No);   // the count has changed: stop
    dialog.confirm_edit->setText("DELETE");
    dialog.accept_operation();
    settle(dialog);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].title, QStringLiteral("连接已变化"));
    EXPECT_TRUE(boxes.boxes()[1].text.contains(QStringLiteral("已从 0 变为 1")));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(tests::database_exists(database.name()));
    EXPECT_TRUE(tests::alive(newcomer.get()));
    // The recount replaces connection_info, so the next final question speaks of 1 connection and
    // a single Yes leads to the drop.
    EXPECT_EQ(dialog.connection_info.size(), 1u);

    boxes.answer_next(QMessageBox::Yes);  // final question: now speaks of 1
    dialog.accept_operation();
    settle(dialog);
    EXPECT_TRUE(boxes.boxes()[2].text.contains(QStringLiteral("此操作将断开 1 个连接")));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(tests::database_exists(database.name()));
}

TEST(DeleteDatabaseDialog, ResetEmptiesTheDatabaseAndKeepsIt) {
    ScratchDatabase database;
    {
        // The row is inserted through a session that closes at the end of the block.
        PgConnPtr session = database.connect();
        zelq::testing::exec(session.get(), "INSERT INTO units (unit_name) VALUES ('before reset')");
    }
    // The closed session is gone from the server before the dialog counts the sessions.
    ASSERT_TRUE(guitesting::wait_until([&] { return tests::client_sessions(database.name()) == 0; }, 10000));
    const QString name = QString::fromStdString(database.name());
    DeleteDatabaseDialog dialog(name, tests::test_login(), "reset");
    settle(dialog);
    // A reset takes one Yes and then shows a completion box; a fresh connection then finds units
    // empty, so the database was rebuilt.
    ScriptedDialogs boxes;
    boxes.answer_next(QMessageBox::Yes);
    dialog.confirm_edit->setText("RESET");
    dialog.accept_operation();
    settle(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.box_summaries()[1], QStringLiteral("重置完成|数据库 '") + name +
                                            QStringLiteral("' 已成功重置！\n\n数据库已恢复到初始状态。"));
    PgConnPtr fresh = database.connect();
    EXPECT_EQ(zelq::testing::query_value(fresh.get(), "SELECT count(*) FROM units"), "0");
    // operation_failure stays empty after a successful operation.
    EXPECT_FALSE(dialog.operation_failure().has_value());
}

TEST(DeleteDatabaseDialog, AFailedDropIsReportedAndTheDialogStaysOpen) {
    // No database of this name exists: the listing finds 0 sessions, and the drop itself fails.
    const std::string name = "zelq_no_such_database_for_dialog";
    DeleteDatabaseDialog dialog(QString::fromStdString(name), tests::test_login(), "delete");
    settle(dialog);
    ScriptedDialogs boxes;
    ConsoleCapture console;
    boxes.answer_next(QMessageBox::Yes);
    dialog.confirm_edit->setText("DELETE");
    dialog.accept_operation();
    settle(dialog);
    // The failure appears in a critical box, in operation_failure with the same text and on the
    // console; the dialog is not accepted and dropped_without_success stays false.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    const QString failure =
        QStringLiteral("删除数据库失败: 数据库 '") + QString::fromStdString(name) + QStringLiteral("' 不存在");
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].icon, loopshim::BoxIcon::critical);
    EXPECT_EQ(boxes.box_summaries()[1], QStringLiteral("错误信息|删除/重置数据库时出错:\n\n") + failure);
    EXPECT_EQ(dialog.operation_failure(), std::optional<QString>(failure));
    EXPECT_FALSE(dialog.dropped_without_success());
    EXPECT_TRUE(console.contains("✗ 出现错误: " + failure.toStdString() + "\n"));
    // The dialog's database connection is closed after a failure too.
    EXPECT_TRUE(console.contains("✓ 删除对话框中的数据库连接已关闭\n"));
}

TEST(DeleteDatabaseDialog, MistypedKeywordWarnsAndClosingRejectsQuietly) {
    ScratchDatabase database;
    DeleteDatabaseDialog dialog(QString::fromStdString(database.name()), tests::test_login(), "reset");
    settle(dialog);
    ScriptedDialogs boxes;
    // accept_operation is called directly while Ok is disabled; the near miss brings one warning
    // box naming the exact keyword and drops nothing.
    dialog.confirm_edit->setText("RESE");
    dialog.accept_operation();
    settle(dialog);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.box_summaries()[0], QStringLiteral("输入错误|请准确输入 'RESET' 以确认重置操作"));
    EXPECT_TRUE(tests::database_exists(database.name()));

    // Closing a shown dialog rejects it with no box and no console output.
    ConsoleCapture console;
    dialog.show();
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(console.text(), "");
}

TEST(DeleteDatabaseDialog, OpensAtOnceOnASilentServerShowingTheLoadingStateAndClosesPromptly) {
    const auto& server = zelq::testing::test_server();
    // The relay forwards to the test server, but hang() keeps the server's answers from arriving,
    // so the listing job waits indefinitely.
    tests::TcpRelay relay(server.host, server.port);
    zelq::connection_params login = tests::test_login();
    login.port = relay.port();
    relay.hang();
    ConsoleCapture console;
    {
        DeleteDatabaseDialog dialog("zelq_anything", login);
        // The constructor returns while still busy and shows the loading text, and Ok already
        // follows the keyword before any list arrives.
        EXPECT_TRUE(dialog.busy());
        EXPECT_EQ(dialog.connection_text->toPlainText(), QString::fromUtf8(texts::LOADING_CONNECTIONS));
        dialog.confirm_edit->setText("DELETE");
        EXPECT_TRUE(ok_button(dialog)->isEnabled());
        // busy() is false as soon as reject() returns, and the empty console after the scope shows
        // that teardown prints nothing.
        dialog.reject();  // severs the waiting job
        EXPECT_FALSE(dialog.busy());
    }
    EXPECT_EQ(console.text(), "");
    // Traffic resumes only after the dialog and its waiting job are gone.
    relay.resume();
}

}  // namespace
}  // namespace zelq::helmframe
