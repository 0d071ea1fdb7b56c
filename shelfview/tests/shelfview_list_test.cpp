/*
 * Tests the Shelfview panel through its public members: update_database_list fills the list from
 * server names, set_connected_database marks one row, create_context_menu builds the menu for an
 * item, and the show_* methods open modal dialogs. Small helpers turn a list or a menu into a
 * string list, so a whole content can be compared in one expectation. Modal dialogs are driven by
 * when_shown, which queues its callback before the blocking show call. Message boxes are answered
 * in order by a ScriptedDialogs object created before the panel, and the boxes it recorded are
 * checked afterward.
 */
#include "create_and_import_dialog.h"
#include "create_database_dialog.h"
#include "export_database_dialog.h"
#include "export_progress_dialog.h"
#include "import_progress_dialog.h"
#include "name_rules.h"
#include "scripted_dialogs.h"
#include "shelfview.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

#include <gtest/gtest.h>

namespace zelq::shelfview {
namespace {

// Collects the shown text of every row from top to bottom, including any marker that
// set_connected_database adds, so expectations compare the visible labels and not the plain names.
QStringList texts(const QListWidget* list) {
    QStringList result;
    for (int row = 0; row < list->count(); ++row) {
        result.append(list->item(row)->text());
    }
    return result;
}

// The entries of a menu: "-" for a separator, "(off) " before a disabled entry.
QStringList entries(const QMenu* menu) {
    QStringList result;
    for (const QAction* action : menu->actions()) {
        // Separators are never checked for enabled state; enabled entries get an empty prefix, so
        // a disabled entry "X" becomes "(off) X" and an enabled one stays "X".
        result.append(action->isSeparator()
                          ? QStringLiteral("-")
                          : (action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text());
    }
    return result;
}

// Returns the first action whose text matches exactly, or nullptr; tests call trigger on the
// result directly, so the text passed must match the label character for character, marker and
// quotes included.
QAction* entry(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Before any list arrives, the refresh button is off and the empty area offers no menu; afterwards
// only names that begin with zelq in any letter case are kept, in server order.
TEST(Shelfview, FillsWithManagedNamesInOrder) {
    Shelfview panel;
    EXPECT_FALSE(panel.refresh_btn->isEnabled());
    EXPECT_EQ(panel.status_label->text(), QStringLiteral("请先连接数据库服务器"));
    EXPECT_EQ(panel.create_context_menu(nullptr), nullptr);

    // Of six names, "postgres", "other" and "my_zelq" are dropped, since the prefix must start the
    // name; the three left keep their order, and the count label reports 3.
    panel.update_database_list(QStringList{"postgres", "zelq_a", "ZELQ_B", "other", "my_zelq", "zelq"});
    EXPECT_EQ(texts(panel.database_list), (QStringList{"zelq_a", "ZELQ_B", "zelq"}));
    EXPECT_EQ(panel.count_label->text(), QStringLiteral("3 个ZELQ数据库"));
    EXPECT_EQ(panel.database_list->currentRow(), 0);
    EXPECT_FALSE(panel.database_list->isHidden());
    EXPECT_TRUE(panel.status_label->isHidden());
    EXPECT_TRUE(panel.refresh_btn->isEnabled());
    EXPECT_EQ(panel.database_list->item(1)->toolTip(), QStringLiteral("右键点击查看操作菜单: ZELQ_B"));

    // No list at all (std::nullopt) and a list without any match give different status texts, so
    // update_database_list must keep the two cases apart.
    panel.update_database_list(std::nullopt);
    EXPECT_TRUE(panel.database_list->isHidden());
    EXPECT_EQ(panel.status_label->text(), QStringLiteral("未找到ZELQ数据库"));
    EXPECT_EQ(panel.count_label->text(), QStringLiteral("0 个数据库"));
    panel.update_database_list(QStringList{"postgres", "other"});
    EXPECT_EQ(panel.status_label->text(), QStringLiteral("未找到以'zelq'开头的数据库"));
    EXPECT_TRUE(panel.refresh_btn->isEnabled());
}

// With the list hidden, the status label takes the custom context menu, and its menu for a null
// item holds only the two create entries.
TEST(Shelfview, WithoutAnyManagedDatabaseTheOperatorCanStillCreateOne) {
    Shelfview panel;
    panel.update_database_list(QStringList{"postgres"});
    EXPECT_TRUE(panel.refresh_btn->isEnabled());
    EXPECT_EQ(panel.status_label->contextMenuPolicy(), Qt::CustomContextMenu);
    const auto menu = panel.create_context_menu(nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu.get()), (QStringList{QStringLiteral("新建数据库"), QStringLiteral("新建数据库并导入")}));
}

// The marked row gets a prefix, bold font, a light green background, dark blue text and a
// "connected" tooltip; get_existing_database_names still returns plain names, while
// get_selected_database returns the shown text with the prefix.
TEST(Shelfview, MarksTheConnectedDatabase) {
    Shelfview panel;
    panel.update_database_list(QStringList{"zelq_a", "zelq_b"});
    panel.set_connected_database("zelq_b");
    QListWidgetItem* second = panel.database_list->item(1);
    EXPECT_EQ(second->text(), QStringLiteral("🔗 zelq_b"));
    EXPECT_TRUE(second->font().bold());
    EXPECT_EQ(second->background().color(), QColor(144, 238, 144));
    EXPECT_EQ(second->toolTip(), QStringLiteral("当前已连接: zelq_b"));
    EXPECT_EQ(second->foreground().color(), QColor(Qt::darkBlue));
    EXPECT_EQ(panel.database_list->item(0)->text(), "zelq_a");
    EXPECT_EQ(panel.get_existing_database_names(), (QStringList{"zelq_a", "zelq_b"}));
    panel.database_list->setCurrentRow(1);
    EXPECT_EQ(panel.get_selected_database(), QStringLiteral("🔗 zelq_b"));

    // Marking the same name twice must not add a second prefix, and the previous row returns to
    // normal font, no brush and the default tooltip; this is checked through the same item
    // pointer, so items are changed in place rather than rebuilt.
    panel.set_connected_database("zelq_a");
    panel.set_connected_database("zelq_a");
    EXPECT_EQ(texts(panel.database_list), (QStringList{QStringLiteral("🔗 zelq_a"), "zelq_b"}));
    EXPECT_FALSE(second->font().bold());
    EXPECT_EQ(second->background().style(), Qt::NoBrush);
    EXPECT_EQ(second->toolTip(), QStringLiteral("右键点击查看操作菜单: zelq_b"));

    // The mark matches names case-sensitively, so "ZELQ_B" marks no row. A name not yet listed
    // ("zelq_c") is remembered and applied when a later list contains it.
    panel.set_connected_database("ZELQ_B");
    EXPECT_EQ(texts(panel.database_list), (QStringList{"zelq_a", "zelq_b"}));
    panel.set_connected_database("zelq_c");
    panel.update_database_list(QStringList{"zelq_a", "zelq_c"});
    EXPECT_EQ(texts(panel.database_list), (QStringList{"zelq_a", QStringLiteral("🔗 zelq_c")}));
}

// The menu depends on whether the item is the connected database, which disables the switch entry
// and adds export, and on whether its name is ZELQ_Default or zelq_simulation, which offer reset
// instead of delete.
TEST(Shelfview, MenuEntriesFollowTheItemAndTheConnectedDatabase) {
    Shelfview panel;
    panel.update_database_list(QStringList{"zelq_a", "zelq_b", "ZELQ_Default", "zelq_simulation"});
    // Before any database is connected every item offers a switch and none an export.
    auto menu = panel.create_context_menu(panel.database_list->item(0));
    EXPECT_EQ(entries(menu.get()), (QStringList{QStringLiteral("🔗 切换到 'zelq_a'"), "-",
                                                QStringLiteral("🗑️ 删除数据库 'zelq_a'")}));

    panel.set_connected_database("zelq_a");
    menu = panel.create_context_menu(panel.database_list->item(0));
    EXPECT_EQ(entries(menu.get()), (QStringList{QStringLiteral("(off) ✓ 当前已连接到 'zelq_a'"), "-",
                                                QStringLiteral("🗑️ 删除数据库 'zelq_a'"), "-",
                                                QStringLiteral("📦 导出数据库 'zelq_a'")}));
    menu = panel.create_context_menu(panel.database_list->item(2));
    EXPECT_EQ(entries(menu.get()), (QStringList{QStringLiteral("🔗 切换到 'ZELQ_Default'"), "-",
                                                QStringLiteral("🔄 重置数据库 'ZELQ_Default'")}));

    panel.set_connected_database("zelq_simulation");
    menu = panel.create_context_menu(panel.database_list->item(3));
    EXPECT_EQ(entries(menu.get()), (QStringList{QStringLiteral("(off) ✓ 当前已连接到 'zelq_simulation'"), "-",
                                                QStringLiteral("🔄 重置数据库 'zelq_simulation'"), "-",
                                                QStringLiteral("📦 导出数据库 'zelq_simulation'")}));
}

// Triggered entries emit the plain name, never the shown text with its marker; switching only
// emits database_selected and leaves the marker where it was.
TEST(Shelfview, EntriesEmitTheirSignalsWithThePlainName) {
    Shelfview panel;
    panel.update_database_list(QStringList{"zelq_a", "zelq_b"});
    panel.set_connected_database("zelq_a");
    QSignalSpy selected(&panel, &Shelfview::database_selected);
    QSignalSpy deleted(&panel, &Shelfview::delete_database_requested);
    QSignalSpy reset(&panel, &Shelfview::reset_database_requested);
    QSignalSpy created(&panel, &Shelfview::create_database_requested);

    auto menu = panel.create_context_menu(panel.database_list->item(1));
    entry(menu.get(), QStringLiteral("🔗 切换到 'zelq_b'"))->trigger();
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), "zelq_b");
    EXPECT_EQ(texts(panel.database_list).at(0), QStringLiteral("🔗 zelq_a"));  // moves only on set_connected_database

    menu = panel.create_context_menu(panel.database_list->item(0));
    entry(menu.get(), QStringLiteral("🗑️ 删除数据库 'zelq_a'"))->trigger();
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), "zelq_a");
    // Emits reset_database_requested once, with no scripted answer or dialog callback set up for
    // the call.
    panel.show_reset_database_dialog("zelq_default");
    EXPECT_EQ(reset.count(), 1);

    // A click moves only the selection.
    emit panel.database_list->itemClicked(panel.database_list->item(1));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(created.count(), 0);
}

// Runs `fill` on the modal dialog of type Dialog once it is shown.
template <class Dialog, class Fill>
void when_shown(Shelfview& panel, Fill fill) {
    // A zero-delay timer fires only once an event loop runs, which is the modal loop started by
    // the show call that follows; the dialog must therefore be a child of the panel to be found.
    QTimer::singleShot(0, &panel, [&panel, fill] {
        Dialog* dialog = panel.findChild<Dialog*>();
        ASSERT_NE(dialog, nullptr);
        fill(*dialog);
    });
}

// A rejected dialog emits nothing even with a name typed; an accepted name is trimmed but keeps
// its case, so " zelq_New " arrives as "zelq_New".
TEST(Shelfview, CreateRequestOnlyForAnAcceptedName) {
    Shelfview panel;
    panel.update_database_list(QStringList{"zelq_a"});
    QSignalSpy created(&panel, &Shelfview::create_database_requested);
    when_shown<CreateDatabaseDialog>(panel, [](CreateDatabaseDialog& dialog) {
        dialog.name_edit->setText("zelq_new");
        dialog.reject();
    });
    panel.show_create_database_dialog();
    EXPECT_EQ(created.count(), 0);
    when_shown<CreateDatabaseDialog>(panel, [](CreateDatabaseDialog& dialog) {
        EXPECT_EQ(dialog.existing_names, QStringList{"zelq_a"});
        dialog.name_edit->setText(" zelq_New ");
        dialog.accept_creation();
    });
    panel.show_create_database_dialog();
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created.at(0).at(0).toString(), "zelq_New");
}

// Answers are used in order: the first run answers No to the overwrite box and stops after one
// box; the second answers Yes, then No at the confirm box, which is the third box; the third run
// rejects the dialog, so no box, progress dialog or run follows.
TEST(Shelfview, ExportFlowAsksBeforeReplacingAPackageAndBeforeStarting) {
    guitesting::ScriptedDialogs script;
    QTemporaryDir folder;
    // An existing pkg.zip makes the name "pkg" collide, so the overwrite question appears.
    std::ofstream(folder.filePath("pkg.zip").toStdString()) << "an older package";
    Shelfview panel;
    const auto fill = [&folder](ExportDatabaseDialog& dialog) {
        dialog.output_edit->setText(folder.path());
        dialog.name_edit->setText("pkg");
        dialog.validate_and_accept();
    };
    script.answer_next(QMessageBox::No);
    when_shown<ExportDatabaseDialog>(panel, fill);
    panel.show_export_dialog("zelq_a");
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].title, QStringLiteral("文件已存在"));
    EXPECT_EQ(script.boxes()[0].default_button, QMessageBox::No);

    script.answer_next(QMessageBox::Yes);
    script.answer_next(QMessageBox::No);
    when_shown<ExportDatabaseDialog>(panel, fill);
    panel.show_export_dialog("zelq_a");
    ASSERT_EQ(script.boxes().size(), 3u);
    EXPECT_EQ(script.boxes()[2].title, QStringLiteral("确认导出"));
    EXPECT_TRUE(script.boxes()[2].text.startsWith(QStringLiteral("确定要导出数据库 'zelq_a' 的数据吗?\n时间范围: ")));
    EXPECT_TRUE(script.boxes()[2].text.endsWith(QStringLiteral("\n输出目录: ") + folder.path()));

    when_shown<ExportDatabaseDialog>(panel, [](ExportDatabaseDialog& dialog) { dialog.reject(); });
    panel.show_export_dialog("zelq_a");
    EXPECT_EQ(script.boxes().size(), 3u);
    EXPECT_TRUE(panel.findChildren<ExportProgressDialog*>().isEmpty());
    EXPECT_EQ(panel.running_runs(), 0);
}

// Answering No to the confirm box must leave no ImportProgressDialog and no running run, even
// though the dialog was accepted with a valid name and source.
TEST(Shelfview, CreateAndImportFlowStartsNothingWithoutYes) {
    guitesting::ScriptedDialogs script;
    QTemporaryDir folder;
    Shelfview panel;
    panel.update_database_list(QStringList{"zelq_a"});
    script.answer_next(QMessageBox::No);
    when_shown<CreateAndImportDialog>(panel, [&folder](CreateAndImportDialog& dialog) {
        EXPECT_EQ(dialog.existing_names, QStringList{"zelq_a"});
        dialog.name_edit->setText("zelq_new");
        dialog.file_edit->setText(folder.path());
        dialog.accept_dialog();
    });
    panel.show_create_and_import_dialog();
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].title, QStringLiteral("确认导入"));
    EXPECT_EQ(script.boxes()[0].text,
              QStringLiteral("确定新建数据库 'zelq_new' 并从文件导入数据吗?\n源文件: ") + folder.path());
    EXPECT_TRUE(panel.findChildren<ImportProgressDialog*>().isEmpty());
    EXPECT_EQ(panel.running_runs(), 0);
}

}  // namespace
}  // namespace zelq::shelfview
