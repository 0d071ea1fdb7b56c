/*
 * Exercises the page arithmetic helpers and PaginatedTableWidget through its buttons, slots and
 * signals. The fixture builds a widget with two headers and spies on page_changed. Each test loads
 * numbered rows whose first cell is the row's index in the whole set, so a shown value tells which
 * slice of the data a page holds. The tests then drive paging, rows-per-page changes, selection
 * and soft updates. They read back the label, shown row count, button states and the number of
 * signals. Empty data still counts as one page, and page moves that change nothing emit nothing.
 */
#include "paginated_table_widget.h"
#include "page_arithmetic.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

namespace zelq::pagegrid {
namespace {

// Rows whose first cell is their position over the whole data set.
Rows numbered_rows(int count) {
    Rows rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(Row{CellValue(i), CellValue("Tag_" + std::to_string(i))});
    return rows;
}

struct PageCountCase {
    std::size_t rows;
    int per_page;
    int pages;
};

TEST(PageArithmetic, PageCountsAndRanges) {
    // The page count is rows over rows per page rounded up, with a floor of one. For example,
    // 250/20 = 12.5 becomes 13, 21/20 becomes 2, and 0 rows still give 1 page.
    const PageCountCase cases[] = {{0, 20, 1}, {1, 20, 1}, {20, 20, 1}, {21, 20, 2}, {250, 20, 13}, {250, 200, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(total_pages_for(c.rows, c.per_page), c.pages) << c.rows << "/" << c.per_page;
    // Page 13 of 250 rows at 20 per page starts at (13-1)*20 = 240 and holds the remaining 10
    // rows. Page 3 of 21 rows would start past the end and is empty.
    EXPECT_EQ(page_range(250, 13, 20).first, 240u);
    EXPECT_EQ(page_range(250, 13, 20).size(), 10u);
    EXPECT_EQ(page_range(21, 2, 20).size(), 1u);
    EXPECT_EQ(page_range(21, 3, 20).size(), 0u);
    EXPECT_EQ(page_range(0, 1, 20).size(), 0u);
    EXPECT_EQ(page_label_text(2, 13, 250), "第 2 页 / 共 13 页 (总计 250 条记录)");
}

class PaginatedTableWidgetTest : public ::testing::Test {
protected:
    PaginatedTableWidget widget{QStringList{"ID", "name"}};
    // Declared after widget so that it is constructed after it, because members initialise in
    // declaration order. The spy records (current page, total pages) for each emission.
    QSignalSpy pages{&widget, &PaginatedTableWidget::page_changed};

    int shown_rows() const { return widget.table->model()->rowCount(); }
    QString label() const { return widget.page_label->text(); }
    // Enabled state of first, previous, next, last.
    std::vector<bool> buttons() const {
        return {widget.first_page_button->isEnabled(), widget.prev_button->isEnabled(), widget.next_button->isEnabled(),
                widget.last_page_button->isEnabled()};
    }
    QString first_cell_shown() const { return widget.table->model()->index(0, 0).data().toString(); }
};

TEST_F(PaginatedTableWidgetTest, ANewWidgetShowsOneEmptyPage) {
    EXPECT_EQ(label(), QStringLiteral("第 1 页 / 共 1 页 (总计 0 条记录)"));
    EXPECT_EQ(shown_rows(), 0);
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(widget.rows_per_page_combobox->currentText(), QStringLiteral("20"));
    EXPECT_EQ(widget.rows_per_page_label->text(), QStringLiteral("每页显示:"));
    EXPECT_EQ(pages.count(), 0);  // emitted in the constructor, before anyone could listen
}

TEST_F(PaginatedTableWidgetTest, PagesOf250Rows) {
    widget.set_table_data(numbered_rows(250));
    EXPECT_EQ(label(), QStringLiteral("第 1 页 / 共 13 页 (总计 250 条记录)"));
    // On the first of several pages only next and last are enabled. On a middle page all four
    // buttons are enabled.
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, true, true}));
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.takeFirst(), (QList<QVariant>{1, 13}));

    widget.next_button->click();
    EXPECT_EQ(label(), QStringLiteral("第 2 页 / 共 13 页 (总计 250 条记录)"));
    EXPECT_EQ(first_cell_shown(), QStringLiteral("20"));
    // Page 2 starts at data index 20, yet the vertical header numbers rows within the page, so its
    // first row is labelled 1.
    EXPECT_EQ(widget.table->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true, true, true}));

    widget.last_page_button->click();
    EXPECT_EQ(widget.get_current_page(), 13);
    EXPECT_EQ(shown_rows(), 10);
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(pages.takeLast(), (QList<QVariant>{13, 13}));

    pages.clear();
    widget.next_page();
    widget.last_page();
    EXPECT_EQ(pages.count(), 0);  // nothing to do on the last page
    // Going from page 13 to the first page is a real move, so it emits once. The first_page and
    // prev_page calls that follow stay on page 1 and add nothing.
    widget.first_page_button->click();
    EXPECT_EQ(pages.count(), 1);
    widget.first_page();
    widget.prev_page();
    EXPECT_EQ(pages.count(), 1);  // nothing to do on the first page
}

TEST_F(PaginatedTableWidgetTest, TwentyAndTwentyOneRows) {
    widget.set_table_data(numbered_rows(20));
    EXPECT_EQ(widget.get_total_pages(), 1);
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
    widget.set_table_data(numbered_rows(21));
    EXPECT_EQ(widget.get_total_pages(), 2);
    widget.next_page();
    EXPECT_EQ(shown_rows(), 1);
    EXPECT_EQ(first_cell_shown(), QStringLiteral("20"));
}

TEST_F(PaginatedTableWidgetTest, KeepPageFallsBackToTheFirstPage) {
    widget.set_table_data(numbered_rows(250));
    widget.goto_page(5);
    // Page 5 does not exist among 30 rows (2 pages), so keeping the page falls back to page 1.
    widget.set_table_data(numbered_rows(30), true);
    EXPECT_EQ(label(), QStringLiteral("第 1 页 / 共 2 页 (总计 30 条记录)"));

    widget.goto_page(2);
    widget.set_table_data(numbered_rows(250));
    widget.goto_page(5);
    // 200 rows give 10 pages, so page 5 survives and shows data indices from (5-1)*20 = 80.
    widget.set_table_data(numbered_rows(200), true);
    EXPECT_EQ(label(), QStringLiteral("第 5 页 / 共 10 页 (总计 200 条记录)"));
    EXPECT_EQ(first_cell_shown(), QStringLiteral("80"));

    // Without keep_page, a reload returns to page 1 even when the data is the same.
    widget.set_table_data(numbered_rows(200), false);
    EXPECT_EQ(widget.get_current_page(), 1);
}

TEST_F(PaginatedTableWidgetTest, RowsPerPageChange) {
    widget.set_table_data(numbered_rows(250));
    widget.goto_page(4);
    pages.clear();
    // Changing the combo box restarts paging from page 1. 250 rows at 50 per page give 5 pages,
    // and exactly one page_changed is emitted.
    widget.rows_per_page_combobox->setCurrentText(QStringLiteral("50"));
    EXPECT_EQ(label(), QStringLiteral("第 1 页 / 共 5 页 (总计 250 条记录)"));
    EXPECT_EQ(shown_rows(), 50);
    EXPECT_EQ(pages.count(), 1);

    widget.change_rows_per_page(0);  // the size already in force
    EXPECT_EQ(pages.count(), 1);
}

TEST_F(PaginatedTableWidgetTest, GotoPage) {
    widget.set_table_data(numbered_rows(250));
    pages.clear();
    // Pages 0 and 14 lie outside 1..13 and are ignored without a signal.
    widget.goto_page(0);
    widget.goto_page(14);
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(widget.get_current_page(), 1);
    widget.goto_page(1);
    EXPECT_EQ(pages.count(), 1);  // the current page is rebuilt and announced again
}

TEST_F(PaginatedTableWidgetTest, RowSelectedCountsOverAllPages) {
    widget.set_table_data(numbered_rows(250));
    widget.goto_page(3);
    QSignalSpy selected(&widget, &PaginatedTableWidget::row_selected);
    widget.table->setCurrentIndex(widget.table->model()->index(4, 0));
    ASSERT_EQ(selected.count(), 1);
    // Page 3 starts at index 40, so view row 4 is data row 44. The signal carries the position
    // over all pages, not within the page.
    EXPECT_EQ(selected[0][0].toInt(), 44);
    const Row row = selected[0][1].value<Row>();
    EXPECT_EQ(row, (Row{CellValue(44), CellValue("Tag_44")}));
    ASSERT_TRUE(widget.get_selected_row_data());
    EXPECT_EQ(*widget.get_selected_row_data(), row);
}

TEST_F(PaginatedTableWidgetTest, SoftUpdateChangesOnlyTheModel) {
    widget.set_table_data(numbered_rows(250));
    widget.table->setCurrentIndex(widget.table->model()->index(3, 0));
    pages.clear();

    Rows changed = numbered_rows(250);
    changed[3][1] = CellValue("renamed");
    // The third argument asks for a soft update. With an unchanged row count the values are
    // replaced in place, the current row stays at 3, and no page change is emitted.
    widget.set_table_data(changed, true, true);
    EXPECT_EQ(widget.table->currentIndex().row(), 3);
    EXPECT_EQ(widget.table->model()->index(3, 1).data().toString(), QStringLiteral("renamed"));
    EXPECT_EQ(pages.count(), 0);

    // A soft update with a different row count leaves the paging untouched. The label still
    // reports 250 records over 13 pages, and the page still shows 20 rows.
    widget.set_table_data(numbered_rows(30), true, true);
    EXPECT_EQ(label(), QStringLiteral("第 1 页 / 共 13 页 (总计 250 条记录)"));
    EXPECT_EQ(shown_rows(), 20);
    EXPECT_EQ(pages.count(), 0);
}

TEST_F(PaginatedTableWidgetTest, ClearDataAndAccessors) {
    widget.set_table_data(numbered_rows(45));
    widget.goto_page(3);
    // 45 rows at 20 per page leave 5 rows for page 3.
    EXPECT_EQ(widget.get_current_page_data().size(), 5u);
    EXPECT_EQ(widget.get_table_data().size(), 45u);
    widget.clear_data();
    EXPECT_EQ(label(), QStringLiteral("第 1 页 / 共 1 页 (总计 0 条记录)"));
    EXPECT_EQ(shown_rows(), 0);
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(widget.get_selected_row_data());
}

TEST_F(PaginatedTableWidgetTest, HeadersShorterThanRowsShowOnlyTheirColumns) {
    // Only as many columns are shown as there are headers. Four cells under two headers give two
    // columns, and a third header reveals the third cell.
    widget.set_table_data(Rows{Row{CellValue(1), CellValue("a"), CellValue("b"), CellValue("c")}});
    EXPECT_EQ(widget.table->model()->columnCount(), 2);
    widget.update_headers(QStringList{"ID", "name", "extra"});
    EXPECT_EQ(widget.get_headers().size(), 3);
    EXPECT_EQ(widget.table->model()->columnCount(), 3);
}

}  // namespace
}  // namespace zelq::pagegrid
