#pragma once

#include "paginated_table_widget.h"

#include <QMainWindow>

namespace zelq::pagegrid {

// 测试主窗口: one paginated table view filled with 250 generated rows, to try the view, its
// display rules, paging, menu and signals without a database.
class TestMainWindow : public QMainWindow {
    Q_OBJECT

public:
    TestMainWindow();

    void setup_ui();
    void generate_test_data();

    PaginatedTableWidget* table_widget = nullptr;

public slots:
    void on_row_selected(int row_index, const zelq::pagegrid::Row& row_data);
    void on_page_changed(int current_page, int total_pages);
};

// The demo rows: for i = 1..250, ID i, "Tag_%03d", a random value in [0, 100] rounded to two
// decimals, `start` + i * 10 s, a random quality, a random state and a description.
Rows generate_demo_rows(const DateTime& start, unsigned seed);
QStringList demo_headers();

}  // namespace zelq::pagegrid
