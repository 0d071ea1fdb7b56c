#include "tags_view_factory.h"

#include "paginated_table_widget.h"

namespace zelq::sheafpanel {

// The tags editor is not available yet: the tags tab shows the plain paginated view, which
// makes no reload request of its own.
pagegrid::PaginatedTableWidget* create_tags_view(const QStringList& headers, QWidget* parent) {
    return new pagegrid::PaginatedTableWidget(headers, parent);
}

void forward_tags_refresh(pagegrid::PaginatedTableWidget* /*view*/, QObject* /*context*/,
                          std::function<void()> /*forward*/) {}

}  // namespace zelq::sheafpanel
