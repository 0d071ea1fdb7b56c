/*
 * Tests the tags grid widget end to end. They cover the context-menu entries for different
 * selections, the description editor opened from the menu, the refresh entry, the connection
 * choice, and batch and description jobs run against a scratch TagsDatabase. ScriptedDialogs
 * records and answers the boxes, and ConsoleCapture collects console output, so tests check texts
 * and counts. Jobs finish on the event loop, so tests wait, within a bound, for refresh_requested
 * or all_finished.
 */
#include "labelgrid_widget.h"
#include "console_capture.h"
#include "labelgrid_test_support.h"
#include "scripted_dialogs.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelq::labelgrid {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;
using pagegrid::CellValue;
using pagegrid::Row;
using pagegrid::Rows;
using test_support::TagsDatabase;
using test_support::wait_for;

// Each header carries the column name and its type on two lines; the widget is built with these
// four columns.
const QStringList TAG_HEADERS{"tag_id\n[PK] integer", "tag_name\ntext", "description\njsonb", "is_deleted\nboolean"};

// The four cells follow TAG_HEADERS; "[null]" is the text the grid shows for a NULL value.
Row tag_row(const std::string& id, const std::string& name, const std::string& description,
            const std::string& deleted) {
    return Row{CellValue(id), CellValue(name), CellValue(description), CellValue(deleted)};
}

// A separator becomes "|" so a whole menu compares as one list.
QStringList action_texts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    }
    return texts;
}

// Returns the first action that has a submenu, or nullptr when there is none.
QMenu* submenu_of(const QMenu& menu) {
    for (const QAction* action : menu.actions()) {
        if (action->menu() != nullptr) {
            return action->menu();
        }
    }
    return nullptr;
}

QAction* action_named(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

class LabelgridWidgetTest : public ::testing::Test {
protected:
    // The widget is shown and sized so that visualRect gives real positions for cell_position.
    void SetUp() override {
        widget.resize(900, 600);
        widget.show();
    }

    // Select|Rows adds to the current selection; the order of the calls is the order
    // selected_tag_infos reports.
    void select_rows(std::initializer_list<int> rows) {
        for (int row : rows) {
            widget.table->selectionModel()->select(widget.table->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QPoint cell_position(int row, int column) const {
        return widget.table->visualRect(widget.table->model()->index(row, column)).center();
    }

    // create_context_menu returns null when the point lies below the rows.
    std::unique_ptr<QMenu> menu_at(int row = 0, int column = 1) {
        return widget.create_context_menu(cell_position(row, column));
    }

    LabelgridWidget widget{TAG_HEADERS};
};

TEST_F(LabelgridWidgetTest, UndeletedSelectionOffersDeleteWithTheIdsInSelectionOrder) {
    // An is_deleted of "[null]" counts as not deleted, so all three rows offer delete.
    widget.set_table_data({tag_row("8", "a", "[null]", "false"), tag_row("3", "b", "[null]", "false"),
                           tag_row("5", "c", "[null]", "[null]")});
    select_rows({2, 0});
    select_rows({1});

    std::vector<std::int64_t> ids;
    for (const tag_info& info : widget.selected_tag_infos()) {
        ids.push_back(info.tag_id);
        EXPECT_FALSE(info.deleted);
    }
    // The ids follow the selection order (rows 2, 0, 1), not the row order.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 8, 3}));

    const auto menu = menu_at();
    ASSERT_TRUE(menu);
    // With three rows selected there is no edit entry, and the submenu title carries the count.
    EXPECT_EQ(action_texts(*menu),
              (QStringList{QStringLiteral("查看详情"), QStringLiteral("复制内容"), "|", QStringLiteral("复制整行"), "|",
                           QStringLiteral("📋 Tags批量操作 (3 个标签)"), "|", QStringLiteral("🔄 刷新Tags表格")}));
    const QMenu* batch = submenu_of(*menu);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(action_texts(*batch), QStringList{QStringLiteral("🗑️ 标记删除 (3 个标签)")});
}

TEST_F(LabelgridWidgetTest, DeletedAndMixedSelections) {
    // " TRUE " and "1" count as deleted, and so does "yes", since rows 0 to 2 offer only restore.
    // The mixed case below shows that "t" and "on" count as not deleted.
    widget.set_table_data({tag_row("1", "a", "{}", " TRUE "), tag_row("2", "b", "{}", "1"),
                           tag_row("3", "c", "{}", "yes"), tag_row("4", "d", "{}", "t"),
                           tag_row("5", "e", "{}", "on")});
    select_rows({0, 1, 2});
    auto menu = menu_at();
    EXPECT_EQ(action_texts(*submenu_of(*menu)), QStringList{QStringLiteral("♻️ 恢复标签 (3 个标签)")});

    widget.table->clearSelection();
    select_rows({3, 0, 4, 1});
    menu = menu_at();
    EXPECT_EQ(submenu_of(*menu)->title(), QStringLiteral("📋 Tags批量操作 (4 个标签)"));
    EXPECT_EQ(action_texts(*submenu_of(*menu)),
              (QStringList{QStringLiteral("🗑️ 标记删除 (2 个未删除标签)"),
                           QStringLiteral("♻️ 恢复标签 (2 个已删除标签)")}));
    // The edit entry appears only when exactly one row is selected.
    EXPECT_EQ(action_named(*menu, QStringLiteral("✏️ 编辑描述 - d")), nullptr);
}

TEST_F(LabelgridWidgetTest, WithoutASelectionOnlyTheCellEntriesAndRefresh) {
    widget.set_table_data({tag_row("1", "a", "{}", "false")});
    widget.table->clearSelection();
    const auto menu = menu_at();
    // With no selection the batch submenu is left out, so its two separators stand next to each
    // other.
    EXPECT_EQ(action_texts(*menu),
              (QStringList{QStringLiteral("查看详情"), QStringLiteral("复制内容"), "|", QStringLiteral("复制整行"), "|",
                           "|", QStringLiteral("🔄 刷新Tags表格")}));
    // 200 pixels below the only row there is no cell, so no menu is made.
    EXPECT_FALSE(widget.create_context_menu(cell_position(0, 1) + QPoint(0, 200)));
}

TEST_F(LabelgridWidgetTest, OneRowOffersTheDescriptionEditorWithTheFullText) {
    // 180 x's make a long cell; the editor must still receive the full text.
    const std::string long_description = "{\"desc\":\"" + std::string(180, 'x') + "温度\"}";
    widget.set_table_data({tag_row("3", "温度", long_description, "false"), tag_row("7", "", "[null]", "false")});
    select_rows({0});
    auto menu = menu_at();
    QAction* edit = action_named(*menu, QStringLiteral("✏️ 编辑描述 - 温度"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(action_texts(*menu).indexOf(edit->text()), 6);  // after the submenu, in the main menu

    QString shown;
    QString title;
    // The hook is queued before trigger() because the dialog runs modally; the zero-time timer
    // fires inside its event loop and cancels it.
    test_support::when_dialog_opens([&](TagDescriptionEditDialog& dialog) {
        shown = dialog.description_edit->toPlainText();
        title = dialog.windowTitle();
        dialog.cancel_btn->click();
    });
    edit->trigger();
    EXPECT_EQ(title, QStringLiteral("编辑标签描述 - 温度"));
    EXPECT_EQ(shown, QString::fromStdString("{\n  \"desc\": \"" + std::string(180, 'x') + "温度\"\n}"));

    widget.table->clearSelection();
    select_rows({1});
    menu = menu_at(1);
    // An empty name falls back to "Tag_" and the id, and a "[null]" description opens as "{}".
    edit = action_named(*menu, QStringLiteral("✏️ 编辑描述 - Tag_7"));
    ASSERT_NE(edit, nullptr);
    test_support::when_dialog_opens([&](TagDescriptionEditDialog& dialog) {
        shown = dialog.description_edit->toPlainText();
        title = dialog.windowTitle();
        dialog.cancel_btn->click();
    });
    edit->trigger();
    EXPECT_EQ(title, QStringLiteral("编辑标签描述 - Tag_7"));
    EXPECT_EQ(shown, QStringLiteral("{}"));
    // Cancelling starts no job.
    EXPECT_EQ(widget.operations().jobs().running(), 0);
}

TEST_F(LabelgridWidgetTest, RefreshEntryEmitsOneRequestAndChangesNothing) {
    // 30 rows fill two pages. Refreshing must keep page 2 and all 30 rows and only emit the
    // signal.
    Rows rows;
    for (int i = 1; i <= 30; ++i) {
        rows.push_back(tag_row(std::to_string(i), "t", "{}", "false"));
    }
    widget.set_table_data(rows);
    widget.next_page();
    QSignalSpy refreshes(&widget, &LabelgridWidget::refresh_requested);
    action_named(*menu_at(), QStringLiteral("🔄 刷新Tags表格"))->trigger();
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_EQ(widget.get_current_page(), 2);
    EXPECT_EQ(widget.get_table_data().size(), 30u);
}

TEST_F(LabelgridWidgetTest, ConnectionChoice) {
    loopshim::JobContext context;  // as a job's work sees it
    // An empty source yields no handle.
    EXPECT_FALSE(choose_connection({}, context).handle);

    TagsDatabase db;
    auto shared = test_support::connected_handle(db.params());
    // A connected shared handle is used as it is and must not be disconnected afterwards.
    chosen_connection chosen = choose_connection({shared, db.params()}, context);
    EXPECT_EQ(chosen.handle, shared);
    EXPECT_FALSE(chosen.should_disconnect);

    // Once the shared handle is disconnected, a new connection is made from the params and marked
    // for disconnect. After it closes, no other session remains.
    shared->disconnect();
    chosen = choose_connection({shared, db.params()}, context);
    ASSERT_TRUE(chosen.handle);
    EXPECT_NE(chosen.handle, shared);
    EXPECT_TRUE(chosen.handle->is_connected());
    EXPECT_TRUE(chosen.should_disconnect);
    chosen.handle->disconnect();
    EXPECT_EQ(db.other_sessions(), 0);
}

TEST_F(LabelgridWidgetTest, AnotherDatabaseDropsWhatTheRunningJobsWouldReport) {
    TagsDatabase db;
    auto shared = test_support::connected_handle(db.params());
    {
        ConsoleCapture quiet;
        // Output printed while the connection is set is captured and thrown away.
        widget.set_shared_connection(shared);
    }
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);
    QSignalSpy refreshes(&widget, &LabelgridWidget::refresh_requested);
    {
        // Holding connection_lock keeps the job waiting for the shared handle, so it is still
        // running when the connection is switched.
        std::unique_lock<std::recursive_mutex> busy(shared->connection_lock);
        widget.batch_logical_delete({5});
        ASSERT_EQ(widget.operations().jobs().running(), 1);
        ConsoleCapture quiet;
        // Switching the connection drops the running job's results, so running() falls to 0 at
        // once.
        widget.set_shared_connection(test_support::connected_handle(db.params()));  // what a switch does
        EXPECT_EQ(widget.operations().jobs().running(), 0);
    }
    // The statement still runs once the lock is released, but neither a result box nor a refresh
    // follows; the only box is the confirmation.
    ASSERT_TRUE(test_support::eventually([&] { return db.is_deleted(5) == "true"; }));
    refreshes.wait(300);
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_EQ(dialogs.boxes().size(), 1u);
}

TEST_F(LabelgridWidgetTest, BatchDeleteFromTheMenuKeepsThePageAndAsksForOneReload) {
    TagsDatabase db;
    Rows rows;
    // Ids 10 to 34 plus 3 and 5 give 27 rows.
    for (int i = 10; i < 35; ++i) {
        rows.push_back(tag_row(std::to_string(i), "t", "[null]", "false"));
    }
    rows.push_back(tag_row("3", "温度", "[null]", "false"));
    rows.push_back(tag_row("5", "压力", "[null]", "false"));
    {
        ConsoleCapture quiet;
        widget.set_connection_params(db.params());
    }
    widget.set_table_data(rows);
    widget.next_page();  // rows 20 .. 26: ids 30 .. 34, 3, 5
    // Rows 6 and 5 of page 2 hold ids 5 and 3, and the console lists them in that selection order.
    select_rows({6, 5});
    QSignalSpy refreshes(&widget, &LabelgridWidget::refresh_requested);
    ScriptedDialogs dialogs;
    dialogs.answer_next(QMessageBox::Yes);
    ConsoleCapture console;

    action_named(*submenu_of(*menu_at(5)), QStringLiteral("🗑️ 标记删除 (2 个标签)"))->trigger();
    // The refresh may already have arrived before the wait starts, so either condition passes.
    ASSERT_TRUE(wait_for(&widget, &LabelgridWidget::refresh_requested) || refreshes.count() == 1);

    EXPECT_EQ(refreshes.count(), 1);
    // Box 0 is the confirmation and box 1 the success report.
    EXPECT_EQ(dialogs.box_summaries().value(1), QStringLiteral("删除成功|已成功标记删除 2 个标签"));
    EXPECT_TRUE(console.contains("✓ delete 操作完成，影响了 2 行，标签ID: [5, 3]\n")) << console.text();
    EXPECT_EQ(db.is_deleted(3), "true");
    EXPECT_EQ(widget.get_current_page(), 2);

    // The workspace hands the reloaded rows back with the page kept.
    rows[25][3] = CellValue("true");
    rows[26][3] = CellValue("true");
    // true keeps the current page; 27 rows give 2 pages.
    widget.set_table_data(rows, true);
    EXPECT_EQ(widget.get_current_page(), 2);
    EXPECT_EQ(widget.page_label->text(), QStringLiteral("第 2 页 / 共 2 页 (总计 27 条记录)"));
    // Every temporary connection used by the job has been closed.
    EXPECT_EQ(db.other_sessions(), 0);
}

TEST_F(LabelgridWidgetTest, DescriptionOfANullTagIsEditedThroughTheMenu) {
    TagsDatabase db;
    {
        ConsoleCapture quiet;
        widget.set_connection_params(db.params());
    }
    widget.set_table_data({tag_row("3", "温度", "[null]", "false")});
    select_rows({0});
    QSignalSpy refreshes(&widget, &LabelgridWidget::refresh_requested);
    ScriptedDialogs dialogs;
    // Adds desc, then unit, then saves; the stored jsonb text shows both members with empty
    // strings.
    test_support::when_dialog_opens([](TagDescriptionEditDialog& dialog) {
        dialog.add_desc_btn->click();
        dialog.add_unit_btn->click();
        dialog.save_btn->click();
    });

    action_named(*menu_at(), QStringLiteral("✏️ 编辑描述 - 温度"))->trigger();
    // The count is checked first because the refresh may already have been emitted.
    ASSERT_TRUE(refreshes.count() == 1 || wait_for(&widget, &LabelgridWidget::refresh_requested));

    EXPECT_EQ(dialogs.box_summaries(), QStringList{QStringLiteral("更新成功|标签 温度 的描述已更新")});
    EXPECT_EQ(db.value("SELECT description::text FROM public.tags WHERE tag_id = 3"),
              "{\"desc\": \"\", \"unit\": \"\"}");
}

TEST_F(LabelgridWidgetTest, RequestSignalsRunTheirOperationsAndOnlyPrintFailures) {
    ConsoleCapture console;
    // No connection was set on this widget, so both jobs fail with the no-connection message,
    // which goes only to the console.
    emit widget.tags_operation_requested(QStringLiteral("delete"), {1});
    // running() == 0 means the job has already ended, and waiting for all_finished would then time
    // out.
    ASSERT_TRUE(widget.operations().jobs().running() == 0 ||
                wait_for(&widget.operations().jobs(), &TagsJobRunner::all_finished));
    emit widget.tag_description_updated(1, JsonObject{{"desc", "x"}});
    ASSERT_TRUE(widget.operations().jobs().running() == 0 ||
                wait_for(&widget.operations().jobs(), &TagsJobRunner::all_finished));
    EXPECT_TRUE(console.contains("标签操作失败: 无可用的数据库连接\n")) << console.text();
    EXPECT_TRUE(console.contains("描述更新失败: 无可用的数据库连接\n")) << console.text();
}

}  // namespace
}  // namespace zelq::labelgrid
