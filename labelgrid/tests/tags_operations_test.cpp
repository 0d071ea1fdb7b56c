/*
 * Drives TagsOperations end to end against a live test database, with message boxes answered and
 * recorded by ScriptedDialogs and console output captured. Each test builds an Editor, sets its
 * connection source and starts a batch delete, a batch restore or a description edit. It then
 * waits for the background jobs and checks the boxes shown (icon, parent, text, order), the
 * console lines, the refresh_requested count and the rows in the database. A source given only
 * params runs on a temporary connection, and other_sessions() == 0 shows that connection was
 * closed. A shared_connection is used as is and left open.
 */
#include "tags_operations.h"
#include "console_capture.h"
#include "labelgrid_test_support.h"
#include "scripted_dialogs.h"

#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zelq::labelgrid {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;
using test_support::TagsDatabase;
using test_support::wait_for;

// A view with its operations, on a connection source the test sets.
struct Editor {
    // Parent of the operations object and of every box, so a test can compare a box's parent with
    // &view.
    QWidget view;
    connection_source source;
    // Owned by view through Qt parenting. The lambda reads source at each call, so tests may fill
    // source after the Editor is built.
    TagsOperations* operations = new TagsOperations(&view, [this] { return source; });
    // Counts refresh_requested emissions; only successful or "nothing changed" outcomes should
    // raise it.
    QSignalSpy refreshes{operations, &TagsOperations::refresh_requested};

    // Returns at once when nothing is running, because no all_finished signal would then come to
    // wait for.
    bool wait_for_jobs() {
        return operations->jobs().running() == 0 || wait_for(&operations->jobs(), &TagsJobRunner::all_finished);
    }
};

// Only 3 and 5 exist in the seeded table, so the box reports the 2 rows really changed while the
// console line lists all three requested ids.
TEST(TagsOperations, DeleteReportsTheRowsActuallyChangedOnATemporaryConnection) {
    TagsDatabase db;
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    // Answers the confirmation question; any later information or warning box needs no answer.
    dialogs.answer_next(QMessageBox::Yes);
    ConsoleCapture console;

    editor.operations->batch_logical_delete({3, 5, 8});
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 2u);
    const auto& question = dialogs.boxes()[0];
    EXPECT_EQ(question.icon, loopshim::BoxIcon::question);
    EXPECT_EQ(question.parent, &editor.view);
    EXPECT_EQ(question.title, QStringLiteral("确认删除"));
    EXPECT_EQ(
        question.text,
        QStringLiteral("确定要逻辑删除 3 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 True，标签数据仍会保留。"));
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so pressing Enter on the question does nothing.
    EXPECT_EQ(question.default_button, QMessageBox::No);
    EXPECT_EQ(dialogs.boxes()[1].icon, loopshim::BoxIcon::information);
    EXPECT_EQ(dialogs.box_summaries()[1], QStringLiteral("删除成功|已成功标记删除 2 个标签"));
    EXPECT_TRUE(console.contains("✓ delete 操作完成，影响了 2 行，标签ID: [3, 5, 8]\n")) << console.text();
    EXPECT_EQ(editor.refreshes.count(), 1);
    // is_deleted() returns the column as text, here "true".
    EXPECT_EQ(db.is_deleted(3), "true");
    EXPECT_EQ(db.is_deleted(5), "true");
    EXPECT_EQ(db.other_sessions(), 0);
}

// With shared_connection set, the update must run on that handle and not open a second session.
TEST(TagsOperations, RestoreRunsOnTheConnectedSharedHandleAndLeavesItOpen) {
    TagsDatabase db;
    Editor editor;
    editor.source.shared_connection = test_support::connected_handle(db.params());
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);
    ConsoleCapture console;

    editor.operations->batch_logical_restore({6, 3});
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.box_summaries()[0],
              QStringLiteral("确认恢复|确定要恢复 2 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 False。"));
    EXPECT_EQ(dialogs.box_summaries()[1], QStringLiteral("恢复成功|已成功恢复 2 个标签"));
    EXPECT_TRUE(console.contains("✓ restore 操作完成，影响了 2 行，标签ID: [6, 3]\n")) << console.text();
    EXPECT_EQ(editor.refreshes.count(), 1);
    EXPECT_EQ(db.is_deleted(6), "false");
    // The handle is neither closed nor dropped after the job.
    EXPECT_TRUE(editor.source.shared_connection->is_connected());
    EXPECT_EQ(db.other_sessions(1), 1);  // the shared handle only: nothing else was opened
}

// Ids 98 and 99 are not in the table: zero rows changed gives a warning that lists the ids, yet
// the grid is still asked to refresh.
TEST(TagsOperations, NoRowChangedIsAWarning) {
    TagsDatabase db;
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);

    editor.operations->batch_logical_delete({98, 99});
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].icon, loopshim::BoxIcon::warning);
    EXPECT_EQ(dialogs.box_summaries()[1],
              QStringLiteral("未删除任何标签|没有标签被修改: 数据库中不存在标签ID [98, 99]"));
    EXPECT_EQ(editor.refreshes.count(), 1);
}

// Every call here returns before any job starts. Answering No stops after the question, and an
// empty id list shows a hint box without asking.
TEST(TagsOperations, AnsweringNoOrAnEmptyListChangesNothing) {
    TagsDatabase db;
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::No);

    editor.operations->batch_logical_delete({3});
    editor.operations->batch_logical_restore({});
    editor.operations->batch_logical_delete({});

    // Checked without waiting, since none of the three calls queued a job.
    EXPECT_EQ(editor.operations->jobs().running(), 0);
    // Boxes appear in call order: the declined question, then the two empty-list hints.
    EXPECT_EQ(dialogs.box_summaries(),
              QStringList({QStringLiteral("确认删除|确定要逻辑删除 1 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 "
                                          "True，标签数据仍会保留。"),
                           QStringLiteral("提示|没有选中要恢复的标签"), QStringLiteral("提示|没有选中要删除的标签")}));
    EXPECT_EQ(db.is_deleted(3), "false");
    EXPECT_EQ(editor.refreshes.count(), 0);
}

// With no params and no shared handle the job still runs and fails with the "no connection"
// message. Nothing is printed and no refresh is requested.
TEST(TagsOperations, WithoutAnyConnectionTheOperationFails) {
    Editor editor;
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);
    ConsoleCapture console;

    editor.operations->batch_logical_delete({3});
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].icon, loopshim::BoxIcon::critical);
    EXPECT_EQ(dialogs.box_summaries()[1], QStringLiteral("操作失败|删除操作失败:\n无可用的数据库连接"));
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(editor.refreshes.count(), 0);
}

// Renaming the table makes the UPDATE fail on the server. The server's error text reaches both the
// box and the console, and the temporary connection is still closed.
TEST(TagsOperations, AFailingStatementIsReportedAndClosesTheTemporaryConnection) {
    TagsDatabase db;
    zelq::testing::exec(db.admin(), "ALTER TABLE public.tags RENAME TO tags_gone");
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);
    ConsoleCapture console;

    editor.operations->batch_logical_restore({6});
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.box_summaries()[1],
              QStringLiteral("操作失败|恢复操作失败:\nrelation \"public.tags\" does not exist"));
    EXPECT_TRUE(console.contains("数据库操作失败: relation \"public.tags\" does not exist\n")) << console.text();
    EXPECT_EQ(editor.refreshes.count(), 0);
    EXPECT_EQ(db.other_sessions(), 0);
}

// Connecting to a missing database fails before any statement runs. Only the prefix is compared,
// because the server's own error text that follows varies.
TEST(TagsOperations, AConnectFailureIsReportedWithTheConnectError) {
    TagsDatabase db;
    Editor editor;
    zelq::connection_params params = db.params();
    params.database = "zelq_no_such_database_here";
    editor.source.params = params;
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);

    editor.operations->batch_logical_delete({3});
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_TRUE(dialogs.boxes()[1].text.startsWith(QStringLiteral("删除操作失败:\n数据库连接失败: ")))
        << dialogs.boxes()[1].text.toStdString();
    EXPECT_EQ(db.is_deleted(3), "false");
}

// An unknown operation name shows no box. It prints two failure lines, one from the database step
// and one from the tag step, and writes nothing.
TEST(TagsOperations, UnknownOperationOfTheRequestSlotOnlyPrints) {
    TagsDatabase db;
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    ConsoleCapture console;

    editor.operations->handle_tags_operation(QStringLiteral("purge"), {3});
    ASSERT_TRUE(editor.wait_for_jobs());

    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_TRUE(console.contains("数据库操作失败: 未知操作类型: purge\n")) << console.text();
    EXPECT_TRUE(console.contains("标签操作失败: 未知操作类型: purge\n")) << console.text();
    EXPECT_EQ(db.is_deleted(3), "false");
    EXPECT_EQ(editor.refreshes.count(), 0);
    EXPECT_EQ(db.other_sessions(), 0);
}

// when_dialog_opens runs the lambda as soon as the description dialog opens. It checks that a
// "[null]" description starts as "{}", clicks the helper buttons, replaces the text and saves.
TEST(TagsOperations, EditedDescriptionIsStoredWithChineseTextUnescaped) {
    TagsDatabase db;
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    ConsoleCapture console;
    test_support::when_dialog_opens([](TagDescriptionEditDialog& dialog) {
        EXPECT_EQ(dialog.description_edit->toPlainText(), QStringLiteral("{}"));
        dialog.add_desc_btn->click();
        dialog.add_unit_btn->click();
        dialog.description_edit->setPlainText(QStringLiteral("{\n  \"desc\": \"温度\",\n  \"unit\": \"℃\"\n}"));
        dialog.save_btn->click();
    });

    editor.operations->edit_tag_description(3, QStringLiteral("温度"), description_value(std::string("[null]")));
    ASSERT_TRUE(editor.wait_for_jobs());

    // One information box only: a description save has no confirmation question.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, loopshim::BoxIcon::information);
    EXPECT_EQ(dialogs.box_summaries()[0], QStringLiteral("更新成功|标签 温度 的描述已更新"));
    EXPECT_TRUE(console.contains("✓ 标签 3 描述更新完成，影响了 1 行\n")) << console.text();
    EXPECT_EQ(db.value("SELECT description->>'desc' FROM public.tags WHERE tag_id = 3"), "温度");
    EXPECT_EQ(db.value("SELECT description->>'unit' FROM public.tags WHERE tag_id = 3"), "℃");
    // The stored text is single-line JSON with ": " and ", " separators, and the Chinese and "℃"
    // characters are kept as themselves rather than escaped.
    EXPECT_EQ(db.value("SELECT description::text FROM public.tags WHERE tag_id = 3"),
              "{\"desc\": \"温度\", \"unit\": \"℃\"}");
    EXPECT_EQ(editor.refreshes.count(), 1);
    EXPECT_EQ(db.other_sessions(), 0);
}

// write_json_line is checked directly, then run_description_update runs on a connected handle and
// returns the affected row count (1 here).
TEST(TagsOperations, DescriptionIsSentAsOneLineOfJsonWithCharactersAsThemselves) {
    EXPECT_EQ(write_json_line(JsonObject{{"desc", "温度"}, {"unit", "℃"}}), "{\"desc\": \"温度\", \"unit\": \"℃\"}");
    TagsDatabase db;
    auto handle = test_support::connected_handle(db.params());
    ConsoleCapture console;
    EXPECT_EQ(run_description_update(*handle, 5, JsonObject{{"unit", "℃"}, {"desc", "压力\"表\""}}), 1);
    // The embedded double quotes survive the round trip unchanged.
    EXPECT_EQ(db.value("SELECT description->>'desc' FROM public.tags WHERE tag_id = 5"), "压力\"表\"");
}

// Saving the dialog unchanged for absent tag 77 changes 0 rows. The console still prints its
// completion line, but the box is a warning.
TEST(TagsOperations, UpdatingAMissingTagIsAWarning) {
    TagsDatabase db;
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    ConsoleCapture console;
    test_support::when_dialog_opens([](TagDescriptionEditDialog& dialog) { dialog.save_btn->click(); });

    editor.operations->edit_tag_description(77, QStringLiteral("Tag_77"));
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, loopshim::BoxIcon::warning);
    EXPECT_EQ(dialogs.box_summaries()[0], QStringLiteral("未更新描述|标签 Tag_77 在数据库中不存在，描述未更新"));
    EXPECT_TRUE(console.contains("✓ 标签 77 描述更新完成，影响了 0 行\n")) << console.text();
    EXPECT_EQ(db.other_sessions(), 0);
}

// The first edit has no connection and fails in the job. The second saves the text "null", which
// is rejected as not a JSON object.
TEST(TagsOperations, NullDescriptionAndNoConnectionAreErrors) {
    TagsDatabase db;
    Editor editor;
    ScriptedDialogs dialogs;
    ConsoleCapture console;
    test_support::when_dialog_opens([](TagDescriptionEditDialog& dialog) {
        dialog.description_edit->setPlainText(QStringLiteral("{\"desc\": \"x\"}"));
        dialog.save_btn->click();
    });
    editor.operations->edit_tag_description(3, QStringLiteral("温度"));
    ASSERT_TRUE(editor.wait_for_jobs());
    test_support::when_dialog_opens([](TagDescriptionEditDialog& dialog) {
        dialog.description_edit->setPlainText(QStringLiteral("null"));
        dialog.save_btn->click();
    });
    // Not waited for: the second box must already be there, so a null description is refused
    // before any job runs.
    editor.operations->edit_tag_description(3, QStringLiteral("温度"));

    EXPECT_EQ(dialogs.box_summaries(),
              QStringList({QStringLiteral("更新失败|更新描述失败:\n无可用的数据库连接"),
                           QStringLiteral("更新失败|更新描述失败:\nnew_description 必须是JSON对象，实际为 null")}));
    EXPECT_FALSE(console.contains("模拟更新"));
    EXPECT_EQ(editor.refreshes.count(), 0);
    // The row's description stays SQL NULL after both attempts.
    EXPECT_EQ(db.value("SELECT coalesce(description::text, 'null') FROM public.tags WHERE tag_id = 3"), "null");
}

TEST(TagsOperations, AFailingUpdateClosesTheTemporaryConnection) {
    TagsDatabase db;
    // Turning description into an integer column makes the JSON update fail on the server.
    zelq::testing::exec(db.admin(), "ALTER TABLE public.tags ALTER COLUMN description TYPE integer USING 0");
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    ConsoleCapture console;
    test_support::when_dialog_opens([](TagDescriptionEditDialog& dialog) {
        dialog.add_desc_btn->click();
        dialog.save_btn->click();
    });

    editor.operations->edit_tag_description(3, QStringLiteral("温度"));
    ASSERT_TRUE(editor.wait_for_jobs());

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, loopshim::BoxIcon::critical);
    // Only the start of the server message is fixed, so the box text is matched by prefix.
    EXPECT_TRUE(
        dialogs.boxes()[0].text.startsWith(QStringLiteral("更新描述失败:\ncolumn \"description\" is of type integer")))
        << dialogs.boxes()[0].text.toStdString();
    EXPECT_TRUE(console.contains("数据库操作失败: column \"description\" is of type integer")) << console.text();
    EXPECT_EQ(editor.refreshes.count(), 0);
    EXPECT_EQ(db.other_sessions(), 0);
}

// Cancelling closes the dialog without starting a job or showing any box, checked without waiting.
TEST(TagsOperations, CancellingTheDialogWritesAndShowsNothing) {
    TagsDatabase db;
    Editor editor;
    editor.source.params = db.params();
    ScriptedDialogs dialogs;
    test_support::when_dialog_opens([](TagDescriptionEditDialog& dialog) {
        dialog.add_desc_btn->click();
        dialog.cancel_btn->click();
    });

    editor.operations->edit_tag_description(3, QStringLiteral("温度"));

    EXPECT_EQ(editor.operations->jobs().running(), 0);
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(db.value("SELECT coalesce(description::text, 'null') FROM public.tags WHERE tag_id = 3"), "null");
}

TEST(TagsOperations, AResultArrivingAfterTheDatabaseChangedShowsNoBoxAndNoReload) {
    TagsDatabase db;
    Editor editor;
    auto shared = test_support::connected_handle(db.params());
    editor.source.shared_connection = shared;
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);
    ConsoleCapture console;
    {
        // Another user holds the shared handle: the job waits for it.
        std::unique_lock<std::recursive_mutex> busy(shared->connection_lock);
        editor.operations->batch_logical_delete({3});
        // The job counts as running while its thread blocks on the held lock.
        ASSERT_EQ(editor.operations->jobs().running(), 1);
        // Drops the pending results; the worker thread itself keeps running.
        editor.operations->jobs().drop_results();  // the view was handed another database
        // running() falls to 0 at once even though the thread is still blocked.
        EXPECT_EQ(editor.operations->jobs().running(), 0);
    }
    // The lock is released at the end of the block above, so the write still lands; eventually()
    // polls until it does.
    ASSERT_TRUE(test_support::eventually([&] { return db.is_deleted(3) == "true"; }));
    QSignalSpy nothing(editor.operations, &TagsOperations::refresh_requested);
    nothing.wait(300);  // late reports, if any, arrive meanwhile
    // No result box and no refresh follow for the dropped job.
    EXPECT_EQ(dialogs.boxes().size(), 1u);  // the question only
    EXPECT_EQ(editor.refreshes.count(), 0);
}

}  // namespace
}  // namespace zelq::labelgrid
