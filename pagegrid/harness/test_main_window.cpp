/*
 * Fills the test window. generate_demo_rows builds rows from a start time and a seed, and the
 * constructor lays out the table and then loads the data. setup_ui must run before
 * generate_test_data, since the latter uses table_widget. The two slots report row selection on
 * the status bar and page changes on standard output.
 */
#include "test_main_window.h"

#include <QStatusBar>

#include <array>
#include <cstdio>
#include <iostream>
#include <random>

namespace zelq::pagegrid {

namespace {

constexpr int DEMO_ROW_COUNT = 250;
// Ten seconds in microseconds: the gap between consecutive rows' timestamps.
constexpr std::int64_t STEP_MICROSECONDS = 10'000'000;

std::string tag_name(int i) {
    char buffer[16];
    // %03d pads to three digits: 7 gives "Tag_007", 250 gives "Tag_250".
    std::snprintf(buffer, sizeof buffer, "Tag_%03d", i);
    return buffer;
}

}  // namespace

QStringList demo_headers() {
    return {QStringLiteral("ID"),   QStringLiteral("标签名"), QStringLiteral("数值"), QStringLiteral("时间戳"),
            QStringLiteral("质量"), QStringLiteral("状态"),   QStringLiteral("描述")};
}

Rows generate_demo_rows(const DateTime& start, unsigned seed) {
    static const std::array<const char*, 3> qualities = {"Good", "Bad", "Uncertain"};
    static const std::array<const char*, 3> states = {"正常", "警告", "错误"};
    // The same seed and start give the same rows, because each row draws value, quality and state
    // in that order; a braced list is evaluated left to right.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(0.0, 100.0);
    // The bounds 0..2 are inclusive and index the three-element arrays.
    std::uniform_int_distribution<std::size_t> choice(0, 2);
    const std::int64_t start_microseconds = to_unix_microseconds(start);

    Rows rows;
    rows.reserve(DEMO_ROW_COUNT);
    for (int i = 1; i <= DEMO_ROW_COUNT; ++i) {
        rows.push_back({
            CellValue(i),
            CellValue(tag_name(i)),
            CellValue(round_to_2(value(random))),
            CellValue(local_from_unix_microseconds(start_microseconds + i * STEP_MICROSECONDS)),
            CellValue(qualities[choice(random)]),
            CellValue(states[choice(random)]),
            CellValue("这是第" + std::to_string(i) + "条测试数据的描述信息"),
        });
    }
    return rows;
}

TestMainWindow::TestMainWindow() {
    setup_ui();
    generate_test_data();
}

void TestMainWindow::setup_ui() {
    setWindowTitle(QStringLiteral("分页表格控件测试"));
    setGeometry(100, 100, 1000, 600);
    table_widget = new PaginatedTableWidget(demo_headers());
    connect(table_widget, &PaginatedTableWidget::row_selected, this, &TestMainWindow::on_row_selected);
    connect(table_widget, &PaginatedTableWidget::page_changed, this, &TestMainWindow::on_page_changed);
    setCentralWidget(table_widget);
    statusBar()->showMessage(QStringLiteral("准备就绪"));
}

void TestMainWindow::generate_test_data() {
    // A fresh random_device seed gives different values and choices on each start.
    Rows rows = generate_demo_rows(local_now(), std::random_device{}());
    // The count is taken before the rows are moved away.
    const auto count = rows.size();
    table_widget->set_table_data(std::move(rows));
    statusBar()->showMessage(QStringLiteral("已加载 %1 条测试数据").arg(count));
}

void TestMainWindow::on_row_selected(int row_index, const Row& row_data) {
    // In the demo layout cells 1 and 2 are the tag name and the value; a shorter row shows empty
    // text instead.
    const QString name = row_data.size() > 1 ? plain_text(row_data[1]) : QString();
    const QString value = row_data.size() > 2 ? plain_text(row_data[2]) : QString();
    // row_index is shown plus one.
    statusBar()->showMessage(QStringLiteral("选中第 %1 行: %2 = %3").arg(row_index + 1).arg(name, value));
}

void TestMainWindow::on_page_changed(int current_page, int total_pages) {
    std::cout << "页面已切换到: " << current_page << "/" << total_pages << std::endl;
}

}  // namespace zelq::pagegrid
