// The context menu, clipboard and connection operations of PaginatedTableWidget.
#include "line_sink.h"
#include "paginated_table_widget.h"

#include "loopshim.h"
#include "pagegrid_texts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>
#include <QTableView>

namespace zelq::pagegrid {

namespace {

QAction* add_action(QMenu& menu, const char* text) {
    // The action is parented to the menu and is deleted with it.
    auto* action = new QAction(QString::fromUtf8(text), &menu);
    menu.addAction(action);
    return action;
}

// A column header on one line, for a window title: each run of line breaks (\v, any vertical
// white space) becomes a blank.
QString one_line(const QString& header) {
    // Static, so the pattern is compiled once; "name\n[PK] int4" becomes "name [PK] int4", and the
    // header itself is left unchanged.
    static const QRegularExpression line_breaks(QStringLiteral("\\v+"));
    return QString(header).replace(line_breaks, QStringLiteral(" "));
}

}  // namespace

std::unique_ptr<QMenu> PaginatedTableWidget::create_context_menu(const QPoint& position) {
    const QModelIndex index = table->indexAt(position);
    // A click outside any cell gives no menu at all.
    if (!index.isValid())
        return nullptr;
    // The caller owns the menu through the unique_ptr; deleting it also removes it from this
    // widget's children.
    auto menu = std::make_unique<QMenu>(this);
    add_cell_actions(*menu, index);
    return menu;
}

void PaginatedTableWidget::add_cell_actions(QMenu& menu, const QModelIndex& index) {
    // The persistent index follows the cell if the model changes while the menu is open; the row
    // is captured as a plain int.
    const QPersistentModelIndex clicked(index);
    const int row = index.row();
    connect(add_action(menu, texts::VIEW_DETAIL), &QAction::triggered, this,
            [this, clicked] { view_cell_detail(clicked); });
    connect(add_action(menu, texts::COPY_CELL), &QAction::triggered, this,
            [this, clicked] { copy_cell_content(clicked); });
    menu.addSeparator();
    connect(add_action(menu, texts::COPY_ROW), &QAction::triggered, this, [this, row] { copy_row_content(row); });
}

void PaginatedTableWidget::show_context_menu(const QPoint& position) {
    const std::unique_ptr<QMenu> menu = create_context_menu(position);
    if (!menu)
        return;
    // The request comes in the viewport's coordinates.
    loopshim::exec_menu(*menu, table->viewport()->mapToGlobal(position));
}

std::unique_ptr<CellDetailDialog> PaginatedTableWidget::create_cell_detail_dialog(const QModelIndex& index) {
    if (!index.isValid())
        return nullptr;
    // An empty result gives no dialog.
    const std::optional<CellValue> value = page_cell(index.row(), index.column());
    if (!value)
        return nullptr;
    // A column beyond the headers gives a title with only the prefix.
    const QString column_title = index.column() < headers.size() ? one_line(headers[index.column()]) : QString();
    return std::make_unique<CellDetailDialog>(QString::fromUtf8(texts::DETAIL_TITLE_PREFIX) + column_title, *value,
                                              this);
}

void PaginatedTableWidget::view_cell_detail(const QModelIndex& index) {
    // The dialog is destroyed when exec_dialog returns, and its result is not used.
    const std::unique_ptr<CellDetailDialog> dialog = create_cell_detail_dialog(index);
    if (dialog)
        loopshim::exec_dialog(*dialog);
}

void PaginatedTableWidget::copy_cell_content(const QModelIndex& index) {
    if (!index.isValid())
        return;
    const std::optional<CellValue> value = page_cell(index.row(), index.column());
    if (value)
        QApplication::clipboard()->setText(plain_text(*value));
}

void PaginatedTableWidget::copy_row_content(int row_index) {
    // The whole current page is fetched to read one row; an index outside the page does nothing.
    const Rows page = get_current_page_data();
    if (row_index < 0 || static_cast<std::size_t>(row_index) >= page.size())
        return;
    QStringList cells;
    for (const CellValue& value : page[static_cast<std::size_t>(row_index)])
        cells << plain_text(value);
    // Cells are joined with tabs, with no trailing line break.
    QApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
}

void PaginatedTableWidget::set_connection_params(std::optional<zelq::connection_params> params) {
    // A change is a switch to or from no parameters, or a different host, port or database; other
    // fields do not count, and clearing already-empty parameters still counts.
    const bool changed = !connection_params || !params || connection_params->host != params->host ||
                         connection_params->port != params->port || connection_params->database != params->database;
    connection_params = std::move(params);
    if (changed) {
        // Emitted after the new parameters are stored, so handlers see them.
        emit connection_changed();
    }
    const bool named = connection_params && !connection_params->database.empty();
    // The line is logged on every call, whether or not anything changed.
    zelq::print_output_line(texts::PARAMS_SET_LINE +
                            (named ? connection_params->database : std::string(texts::UNKNOWN_DATABASE)));
}

void PaginatedTableWidget::set_shared_connection(std::shared_ptr<hostlink::PostgreSQLConnection> connection) {
    // Compares pointer identity only, so setting the same connection twice emits nothing the
    // second time.
    const bool changed = connection != shared_connection;
    shared_connection = std::move(connection);
    if (changed) {
        emit connection_changed();
    }
    zelq::print_output_line(std::string(texts::SHARED_CONNECTION_SET_LINE) +
                            (shared_connection ? texts::YES : texts::NO));
}

}  // namespace zelq::pagegrid
