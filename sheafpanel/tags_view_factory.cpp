/*
 * Builds the tags tab's view as a labelgrid editor behind the paginated-table type, and routes
 * that editor's own reload request to a caller's callback, disconnecting before connecting so
 * repeated calls leave one connection.
 */
#include "tags_view_factory.h"

#include "labelgrid_widget.h"

namespace zelq::sheafpanel {

pagegrid::PaginatedTableWidget* create_tags_view(const QStringList& headers, QWidget* parent) {
    return new labelgrid::LabelgridWidget(headers, parent);
}

void forward_tags_refresh(pagegrid::PaginatedTableWidget* view, QObject* context, std::function<void()> forward) {
    // Any other view, nullptr included (qobject_cast then yields nullptr), gets no connection.
    auto* tags = qobject_cast<labelgrid::LabelgridWidget*>(view);
    if (tags == nullptr)
        return;
    QObject::disconnect(tags, &labelgrid::LabelgridWidget::refresh_requested, context, nullptr);
    QObject::connect(tags, &labelgrid::LabelgridWidget::refresh_requested, context, std::move(forward));
}

}  // namespace zelq::sheafpanel
