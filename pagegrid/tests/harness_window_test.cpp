/*
 * Drives the demo harness window from start to finish. It first checks the window title, the
 * status message, the page label and the console line printed for the first page. It then moves to
 * the next page and selects a cell to see the status bar follow the view. A second test pins the
 * demo data generator: 250 rows of seven cells, ids and tags numbered from one, timestamps
 * stepping from the start time, and two columns drawn from fixed sets of words.
 */
#include "console_capture.h"
#include "test_main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>

#include <gtest/gtest.h>

namespace zelq::pagegrid {
namespace {

TEST(HarnessWindow, OpensOnTheFirstOf13PagesAndFollowsTheView) {
    guitesting::ConsoleCapture console;
    TestMainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("分页表格控件测试"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("已加载 250 条测试数据"));
    EXPECT_EQ(window.table_widget->page_label->text(), QStringLiteral("第 1 页 / 共 13 页 (总计 250 条记录)"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"页面已切换到: 1/13"});

    window.table_widget->next_button->click();
    EXPECT_EQ(console.lines().back(), "页面已切换到: 2/13");
    QTableView* table = window.table_widget->table;
    // Row 0 of page 2 at 20 rows per page is the 21st row overall, hence Tag_021 in the expected
    // message. The value part is cut from the tooltip because the test does not fix the generated
    // value.
    table->setCurrentIndex(table->model()->index(0, 0));
    const QString value =
        table->model()->index(0, 2).data(Qt::ToolTipRole).toString().section(QStringLiteral("值: "), 1);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("选中第 21 行: Tag_021 = ") + value);
}

TEST(HarnessWindow, DemoRows) {
    const DateTime start{2025, 1, 1, 8, 0, 0, 0, std::nullopt};
    const Rows rows = generate_demo_rows(start, 7);
    ASSERT_EQ(rows.size(), 250u);
    const Row& first = rows.front();
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(first[0], CellValue(1));
    EXPECT_EQ(first[1], CellValue("Tag_001"));
    EXPECT_EQ(first[2].kind(), CellValue::Kind::real);
    EXPECT_GE(first[2].real(), 0.0);
    EXPECT_LE(first[2].real(), 100.0);
    EXPECT_EQ(plain_text_form(first[3]), "2025-01-01 08:00:10");
    // The last row's time, 08:41:40, is 2500 seconds after the 08:00:00 start. That is 250 steps
    // of ten seconds, and the first row's 08:00:10 is one step.
    EXPECT_EQ(plain_text_form(rows.back()[3]), "2025-01-01 08:41:40");
    EXPECT_EQ(rows.back()[1], CellValue("Tag_250"));
    EXPECT_EQ(rows.back()[6], CellValue("这是第250条测试数据的描述信息"));
    for (const Row& row : rows) {
        EXPECT_TRUE(row[4] == CellValue("Good") || row[4] == CellValue("Bad") || row[4] == CellValue("Uncertain"));
        EXPECT_TRUE(row[5] == CellValue("正常") || row[5] == CellValue("警告") || row[5] == CellValue("错误"));
    }
}

}  // namespace
}  // namespace zelq::pagegrid
