#pragma once

#include "description_text.h"
#include "paginated_table_widget.h"
#include "tag_menu_plan.h"
#include "tag_statements.h"
#include "tags_operations.h"

#include <QMetaType>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelq::labelgrid {

// 增强的Tags表格控件，支持右键菜单操作.
//
// The view of the tags tab: the paginated table view with a larger right-click menu (batch
// logical delete / restore of the selected rows of the page, the description editor of one
// row, a reload request). The rows are read by position: tag_id, tag_name, description,
// is_deleted. The database work runs on worker threads (TagsOperations); the view only asks
// and reports on the GUI thread and emits refresh_requested after a statement ran, leaving the
// page as it is. GUI thread only.
class LabelgridWidget : public pagegrid::PaginatedTableWidget {
    Q_OBJECT

public:
    explicit LabelgridWidget(QStringList headers, QWidget* parent = nullptr);

    // The cell entries, then, with a selection, the batch submenu and (one row) the
    // description entry, then the refresh entry; nullptr off the cells.
    std::unique_ptr<QMenu> create_context_menu(const QPoint& position) override;

    // The selected rows of the page as (tag id, deleted), in selection order; rows whose id
    // cell is not a decimal integer are left out.
    std::vector<tag_info> selected_tag_infos() const;

    // Kept for older callers: replaces the headers without notifying the model, then the rows.
    void load_data(pagegrid::Rows data, QStringList headers_with_types, QStringList original_headers = {});

    void batch_logical_delete(const tag_id_list& tag_ids);
    void batch_logical_restore(const tag_id_list& tag_ids);
    void edit_tag_description(std::int64_t tag_id, const QString& tag_name,
                              const std::optional<description_value>& current_description = std::nullopt);

    TagsOperations& operations() { return *operations_; }

signals:
    void tags_operation_requested(const QString& operation, const zelq::labelgrid::tag_id_list& tag_ids);
    void tag_description_updated(qint64 tag_id, const zelq::JsonObject& description);
    void refresh_requested();

public slots:
    void refresh_data();
    void handle_tags_operation(const QString& operation, const zelq::labelgrid::tag_id_list& tag_ids);
    void handle_description_update(qint64 tag_id, const zelq::JsonObject& description);

private:
    // The connection source as it stands now, for a job to choose from on its worker.
    connection_source current_source() const;
    QString display_text(int row, int column) const;

    TagsOperations* operations_ = nullptr;
};

}  // namespace zelq::labelgrid

Q_DECLARE_METATYPE(zelq::labelgrid::tag_id_list)
Q_DECLARE_METATYPE(zelq::JsonObject)
