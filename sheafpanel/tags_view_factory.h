#pragma once

#include <QStringList>

#include <functional>

class QObject;
class QWidget;

namespace zelq::pagegrid {
class PaginatedTableWidget;
}

// The view of the tags tab, made in one place.
namespace zelq::sheafpanel {

// A new tags editor (labelgrid) for the tags table with `headers`.
pagegrid::PaginatedTableWidget* create_tags_view(const QStringList& headers, QWidget* parent);

// Makes the view's own reload request call `forward` (with `context` as receiver), after
// removing every earlier connection of that request; repeated calls leave one connection.
void forward_tags_refresh(pagegrid::PaginatedTableWidget* view, QObject* context, std::function<void()> forward);

}  // namespace zelq::sheafpanel
