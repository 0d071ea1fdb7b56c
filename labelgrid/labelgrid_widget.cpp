/*
 * Builds the tags view's right-click menu from the current page's selection and hands every tags
 * request to a TagsOperations object created with this view. Row values are read as display text
 * through display_text and parsed by the tag_menu_plan helpers. The parsed rows become menu
 * entries whose lambdas capture their id lists and names by value. The constructor routes the
 * view's own tags_operation_requested and tag_description_updated signals into the matching slots,
 * and the operations object's refresh_requested into refresh_data. refresh_data only re-emits
 * refresh_requested; whoever listens does the reload.
 */
#include "labelgrid_widget.h"
#include "line_sink.h"

#include "labelgrid_texts.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

namespace zelq::labelgrid {

namespace {

// The action is parented to the menu, so Qt destroys it with the menu and the caller need not
// delete it.
QAction* add_entry(QMenu& menu, const QString& text) {
    auto* action = new QAction(text, &menu);
    menu.addAction(action);
    return action;
}

// Prints the load line once, when the library is loaded.
const bool announced_on_load = [] {
    zelq::print_output_line(texts::LOADED);
    return true;
}();

}  // namespace

// The lambda given to TagsOperations calls current_source each time it runs, so the connection it
// yields is the one standing at that moment, not the one at construction.
LabelgridWidget::LabelgridWidget(QStringList headers_, QWidget* parent)
    : PaginatedTableWidget(std::move(headers_), parent),
      operations_(new TagsOperations(this, [this] { return current_source(); })) {
    connect(operations_, &TagsOperations::refresh_requested, this, &LabelgridWidget::refresh_data);
    // Another database: what the running jobs report belongs to the previous one.
    connect(this, &PaginatedTableWidget::connection_changed, this, [this] { operations_->jobs().drop_results(); });
    // These connect the view's own signals to its own slots, so emitting either signal from
    // outside runs the matching operation.
    connect(this, &LabelgridWidget::tags_operation_requested, this, &LabelgridWidget::handle_tags_operation);
    connect(this, &LabelgridWidget::tag_description_updated, this, &LabelgridWidget::handle_description_update);
}

// Both members are copied into the returned value, so a job holding it does not read the widget's
// members later.
connection_source LabelgridWidget::current_source() const {
    return {shared_connection, connection_params};
}

QString LabelgridWidget::display_text(int row, int column) const {
    const QAbstractItemModel* model = table->model();
    // Uses the text as shown (DisplayRole), which is what parse_tag_id and parse_deleted_state
    // expect.
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

std::vector<tag_info> LabelgridWidget::selected_tag_infos() const {
    std::vector<tag_info> infos;
    // QItemSelectionModel::selectedRows returns only rows whose every column is selected, so a row
    // with just some cells selected is not counted.
    for (const QModelIndex& selected : table->selectionModel()->selectedRows()) {
        const std::optional<std::int64_t> tag_id = parse_tag_id(display_text(selected.row(), TAG_ID_COLUMN));
        if (tag_id) {
            infos.push_back({*tag_id, parse_deleted_state(display_text(selected.row(), IS_DELETED_COLUMN))});
        }
    }
    return infos;
}

std::unique_ptr<QMenu> LabelgridWidget::create_context_menu(const QPoint& position) {
    // indexAt gives an invalid index for a point outside the cells, which yields no menu.
    const QModelIndex index = table->indexAt(position);
    if (!index.isValid()) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(this);
    add_cell_actions(*menu, index);
    menu->addSeparator();

    // The batch part follows the current selection, not the clicked cell, so right-clicking an
    // unselected cell still acts on the selected rows.
    const std::vector<tag_info> infos = selected_tag_infos();
    if (!infos.empty()) {
        const batch_menu_plan plan = plan_batch_menu(infos);
        QMenu* batch_menu = menu->addMenu(plan.title);
        for (const batch_entry& entry : plan.entries) {
            QAction* action = add_entry(*batch_menu, entry.text);
            // Copied out because the plan and its entries are local and end with this call, while
            // the lambda runs later.
            const tag_id_list tag_ids = entry.tag_ids;
            if (entry.kind == batch_kind::delete_tags) {
                connect(action, &QAction::triggered, this, [this, tag_ids] { batch_logical_delete(tag_ids); });
            } else {
                connect(action, &QAction::triggered, this, [this, tag_ids] { batch_logical_restore(tag_ids); });
            }
        }
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        // Both counts must be one: with two selected rows, one of which has an unreadable id,
        // infos has one entry but rows has two, and no description entry is added.
        if (rows.size() == 1 && infos.size() == 1) {
            const int row = rows.first().row();
            const std::int64_t tag_id = infos.front().tag_id;
            const QString tag_name = description_tag_name(display_text(row, TAG_NAME_COLUMN), tag_id);
            const std::optional<pagegrid::CellValue> cell = page_cell(row, DESCRIPTION_COLUMN);
            // Without a page cell the description is built from an empty string.
            const description_value description(cell ? pagegrid::plain_text_form(*cell) : std::string());
            connect(add_entry(*menu, description_entry_text(tag_name)), &QAction::triggered, this,
                    [this, tag_id, tag_name, description] { edit_tag_description(tag_id, tag_name, description); });
        }
    }

    menu->addSeparator();
    // The refresh entry is added whenever the menu exists, with or without a selection.
    connect(add_entry(*menu, QString::fromUtf8(texts::REFRESH_ENTRY)), &QAction::triggered, this,
            &LabelgridWidget::refresh_data);
    return menu;
}

// The third parameter is ignored; headers is assigned before headers_with_types is moved into the
// model, so both receive the full list.
void LabelgridWidget::load_data(pagegrid::Rows data, QStringList headers_with_types, QStringList) {
    headers = headers_with_types;
    table_model->replace_headers(std::move(headers_with_types));
    set_table_data(std::move(data));
}

void LabelgridWidget::refresh_data() {
    emit refresh_requested();
}

void LabelgridWidget::batch_logical_delete(const tag_id_list& tag_ids) {
    operations_->batch_logical_delete(tag_ids);
}

void LabelgridWidget::batch_logical_restore(const tag_id_list& tag_ids) {
    operations_->batch_logical_restore(tag_ids);
}

void LabelgridWidget::edit_tag_description(std::int64_t tag_id, const QString& tag_name,
                                           const std::optional<description_value>& current_description) {
    operations_->edit_tag_description(tag_id, tag_name, current_description);
}

// These slots only delegate; the view itself keeps no state about running jobs.
void LabelgridWidget::handle_tags_operation(const QString& operation, const tag_id_list& tag_ids) {
    operations_->handle_tags_operation(operation, tag_ids);
}

void LabelgridWidget::handle_description_update(qint64 tag_id, const JsonObject& description) {
    operations_->handle_description_update(tag_id, description);
}

}  // namespace zelq::labelgrid
