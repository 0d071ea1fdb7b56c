/*
 * Exercises the cell context menu, the copy actions and the cell detail dialog of
 * PaginatedTableWidget on a shown widget with 25 three-column rows, so page 1 holds rows 1 to 20
 * and page 2 rows 21 to 25. Menus are built with create_context_menu and their actions triggered
 * directly. The tests of the modal dialog and the popup queue a zero-delay timer that inspects and
 * closes the window from inside its event loop.
 */
#include "paginated_table_widget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace zelq::pagegrid {
namespace {

// Separators read as "|", so a whole menu compares as one list.
QStringList action_texts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

std::unique_ptr<QMenu> create_menu_at(PaginatedTableWidget& widget, const QPoint& position) {
    return widget.create_context_menu(position);
}

QAction* action_named(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

class ContextMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shown and sized so the view lays out its cells and visualRect returns real positions.
        widget.resize(900, 500);
        widget.show();
        Rows rows;
        for (int i = 1; i <= 25; ++i)
            rows.push_back(Row{CellValue(i), CellValue("Tag_" + std::to_string(i)), CellValue("[null]")});
        // The first row's column-1 cell holds 3000 characters plus two more, far longer than the
        // cell shows, so the copy and dialog checks prove the whole text is used.
        rows[0][1] = CellValue(long_text);
        widget.set_table_data(std::move(rows));
        // Starts each test from an empty clipboard, so only the copy under test can fill it.
        QApplication::clipboard()->clear();
    }

    // The centre of a cell in the viewport's coordinates, as a right click delivers it.
    QPoint cell_position(int row, int column) const {
        return widget.table->visualRect(widget.table->model()->index(row, column)).center();
    }

    const std::string long_text = std::string(3000, 'x') + "温度";
    PaginatedTableWidget widget{QStringList{"ID", "tag_name\ntext", "time_stamp\n[PK] timestamptz"}};
};

TEST_F(ContextMenuTest, TheMenuOfACellAndNoneOutsideTheCells) {
    const auto menu = create_menu_at(widget, cell_position(2, 1));
    ASSERT_TRUE(menu);
    EXPECT_EQ(action_texts(*menu),
              (QStringList{QStringLiteral("查看详情"), QStringLiteral("复制内容"), "|", QStringLiteral("复制整行")}));

    widget.goto_page(2);  // five rows: below them there is no cell
    // Sixty pixels below the last row's centre lies past the five rows of page 2.
    const QPoint below_last_row = cell_position(4, 1) + QPoint(0, 60);
    EXPECT_FALSE(widget.table->indexAt(below_last_row).isValid());
    EXPECT_FALSE(create_menu_at(widget, below_last_row));
}

TEST_F(ContextMenuTest, CopyCellAndRowPutTheWholeTextsOnTheClipboard) {
    auto menu = create_menu_at(widget, cell_position(0, 1));
    action_named(*menu, QStringLiteral("复制内容"))->trigger();
    // The whole text is copied, not what the cell displays.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(long_text));

    widget.goto_page(2);
    menu = create_menu_at(widget, cell_position(0, 2));
    action_named(*menu, QStringLiteral("复制整行"))->trigger();
    // Page 2's first row is absolute row 20; its cells are joined by TAB, and the "[null]" text is
    // copied as it stands.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("21\tTag_21\t[null]"));
}

TEST_F(ContextMenuTest, CellActionsOnARowThePageDoesNotHaveDoNothing) {
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // Page 1 holds view rows 0 to 19, so 20 lies beyond it, as does -1.
    widget.copy_row_content(20);
    widget.copy_row_content(-1);
    widget.copy_cell_content(QModelIndex());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_FALSE(widget.create_cell_detail_dialog(QModelIndex()));
}

TEST_F(ContextMenuTest, TheDetailDialogShowsAndCopiesTheWholeText) {
    const auto dialog = widget.create_cell_detail_dialog(widget.table->model()->index(0, 1));
    ASSERT_TRUE(dialog);
    // The header's line break becomes a space in the title.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("单元格详情 - tag_name text"));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->size(), QSize(600, 400));
    EXPECT_EQ(dialog->text_edit->toPlainText(), QString::fromStdString(long_text));
    EXPECT_TRUE(dialog->text_edit->isReadOnly());
    EXPECT_EQ(dialog->text_edit->font().family(), QStringLiteral("Consolas"));
    EXPECT_EQ(dialog->text_edit->font().pointSize(), 10);
    EXPECT_EQ(dialog->text_edit->font().styleHint(), QFont::Monospace);
    // What the dialog asks for; which installed font answers is the machine's business.
    EXPECT_TRUE(dialog->text_edit->font().fixedPitch());

    // Part of the text selected: 复制 still copies all of it, and the dialog stays open.
    QTextCursor cursor = dialog->text_edit->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    dialog->text_edit->setTextCursor(cursor);
    QPushButton* copy = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("复制"))
            copy = button;
    }
    ASSERT_NE(copy, nullptr);
    auto* box = dialog->findChild<QDialogButtonBox*>();
    // With ActionRole the button neither accepts nor rejects the dialog.
    EXPECT_EQ(box->buttonRole(copy), QDialogButtonBox::ActionRole);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(long_text));
    dialog->reject();
    // Closing the dialog leaves the clipboard as the copy set it.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(long_text));

    const auto null_dialog = widget.create_cell_detail_dialog(widget.table->model()->index(1, 2));
    EXPECT_EQ(null_dialog->text_edit->toPlainText(), QStringLiteral("[null]"));
    EXPECT_EQ(null_dialog->windowTitle(), QStringLiteral("单元格详情 - time_stamp [PK] timestamptz"));
}

TEST_F(ContextMenuTest, TheDetailTitleShowsTheHeaderOnOneLine) {
    // Each pair is a header and the title it must give: line breaks, including CR, CRLF and
    // U+2028, become spaces and runs of them collapse to one, while ordinary spaces stay.
    const QString headers[][2] = {
        {"time_stamp\n[PK] timestamptz", "time_stamp [PK] timestamptz"},
        {"value\ndouble precision", "value double precision"},
        {"a\r\nb", "a b"},
        {"a\n\nb\rc", "a b c"},
        {QString("a") + QChar(0x2028) + "b", "a b"},
        {"  padded  ", "  padded  "},
        {"ID", "ID"},
    };
    for (const auto& header : headers) {
        widget.update_headers({header[0], "tag_name\ntext", "time_stamp\n[PK] timestamptz"});
        // Column 0 is the one whose header was just replaced.
        const auto dialog = widget.create_cell_detail_dialog(widget.table->model()->index(2, 0));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "单元格详情 - " + header[1]) << header[0].toStdString();
    }
}

TEST_F(ContextMenuTest, ViewCellDetailRunsTheDialogModally) {
    QString shown_title;
    // view_cell_detail blocks in the dialog's own event loop, so this zero-delay timer fires
    // inside it, reads the title and rejects so that the call returns.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        shown_title = modal->windowTitle();
        static_cast<QDialog*>(modal)->reject();
    });
    widget.view_cell_detail(widget.table->model()->index(3, 0));
    EXPECT_EQ(shown_title, QStringLiteral("单元格详情 - ID"));
}

TEST_F(ContextMenuTest, TheMenuOpensWhereThePointerIs) {
    const QPoint position = cell_position(5, 1);
    QPoint shown_at;
    QStringList shown_texts;
    // The same pattern for the popup: the timer records where the menu opened and its entries,
    // then closes it so show_context_menu returns.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        shown_at = menu->pos();
        shown_texts = action_texts(*menu);
        menu->close();
    });
    widget.show_context_menu(position);
    EXPECT_EQ(shown_texts.size(), 4);
    // The request is in the viewport's coordinates, which lie below the header row and right
    // of the row numbers; mapped through the view itself the menu would open above and left.
    EXPECT_EQ(shown_at, widget.table->viewport()->mapToGlobal(position));
    EXPECT_NE(shown_at, widget.table->mapToGlobal(position));
}

}  // namespace
}  // namespace zelq::pagegrid
