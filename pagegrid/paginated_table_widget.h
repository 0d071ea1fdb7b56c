#pragma once

#include "cell_detail_dialog.h"
#include "cell_value.h"
#include "connection_params.h"
#include "hostlink_errors.h"
#include "postgresql_connection.h"
#include "table_model.h"

#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;

namespace zelq::pagegrid {

// 分页表格控件，支持大数据集的分页显示.
//
// Holds every row in memory and shows one page of them (the model holds only that page, so
// the cost of showing a page does not depend on the number of rows), with a page bar
// underneath, a right-click menu on the cells and the connection operations through which a
// derived view runs database work. GUI thread only.
//
// Derived views replace show_context_menu; the base reaches it through the most derived class.
// A view with a larger menu may instead replace only
// create_context_menu (starting with add_cell_actions): show_context_menu runs whatever it
// builds at the pointer, so tests read the menu without showing it.
class PaginatedTableWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int DEFAULT_ROWS_PER_PAGE = 20;

    explicit PaginatedTableWidget(QStringList headers, QWidget* parent = nullptr);
    ~PaginatedTableWidget() override;

    // Replaces the data set. Unless keep_page, shows page 1; a kept page beyond the new data
    // falls back to page 1. With soft_update only the model's values change (the page bar and
    // page_changed stay as they were).
    void set_table_data(Rows data, bool keep_page = false, bool soft_update = false);
    void update_headers(QStringList new_headers);
    Rows get_table_data() const;
    // The page row under the view's current index, or none.
    std::optional<Row> get_selected_row_data() const;
    Rows get_current_page_data() const;
    int compute_total_pages() const;

    // The full update: page count, page label, table, buttons, then page_changed.
    void update_ui();
    void update_table();
    void update_button_states();

    // Shows page_num when it is a page (also the current one); otherwise does nothing.
    void goto_page(int page_num);
    void clear_data();

    const QStringList& get_headers() const { return headers; }
    int get_current_page() const { return current_page; }
    int get_rows_per_page() const { return rows_per_page; }
    int get_total_pages() const { return total_pages; }
    const std::optional<zelq::connection_params>& get_connection_params() const { return connection_params; }
    const std::shared_ptr<hostlink::PostgreSQLConnection>& get_shared_connection() const { return shared_connection; }

    // The right-click menu for `position` (viewport coordinates), parented to this widget and
    // not shown; nullptr when the position is not on a cell. show_context_menu runs it.
    virtual std::unique_ptr<QMenu> create_context_menu(const QPoint& position);
    // The detail dialog of a cell of the current page, not shown; nullptr when there is none.
    std::unique_ptr<CellDetailDialog> create_cell_detail_dialog(const QModelIndex& index);
    void view_cell_detail(const QModelIndex& index);
    void copy_cell_content(const QModelIndex& index);
    // The row's cell texts joined by TAB, without a line end.
    void copy_row_content(int row_index);

    void set_connection_params(std::optional<zelq::connection_params> params);
    void set_shared_connection(std::shared_ptr<hostlink::PostgreSQLConnection> connection);

    // Child widgets, for derived views and tests.
    QTableView* table = nullptr;
    QLabel* page_label = nullptr;
    QLabel* rows_per_page_label = nullptr;
    QComboBox* rows_per_page_combobox = nullptr;
    QPushButton* first_page_button = nullptr;
    QPushButton* prev_button = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* last_page_button = nullptr;

signals:
    // Absolute index of the newly current row over all pages, and its cells.
    void row_selected(int row_index, const zelq::pagegrid::Row& row_data);
    // current_page and total_pages after every full update.
    void page_changed(int current_page, int total_pages);
    // The connection parameters or the shared connection now name another database or handle.
    void connection_changed();

public slots:
    // Runs the menu of create_context_menu at the pointer; nothing outside the cells.
    virtual void show_context_menu(const QPoint& position);
    void on_row_selected(const QModelIndex& current, const QModelIndex& previous);
    void first_page(bool checked = false);
    void prev_page(bool checked = false);
    void next_page(bool checked = false);
    void last_page(bool checked = false);
    void change_rows_per_page(int index);

protected:
    void setup_ui();
    // Adds 查看详情, 复制内容, a separator and 复制整行 for `index` to `menu`.
    void add_cell_actions(QMenu& menu, const QModelIndex& index);
    // The cell of the current page at (row, column); none when the page has no such row, empty
    // text for a missing cell of a short row.
    std::optional<CellValue> page_cell(int row, int column) const;

    QStringList headers;
    Rows all_data;
    int current_page = 1;
    int rows_per_page = DEFAULT_ROWS_PER_PAGE;
    int total_pages = 1;
    std::optional<zelq::connection_params> connection_params;
    std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection;
    std::unique_ptr<TableModel> table_model;
};

}  // namespace zelq::pagegrid
