#pragma once

#include <QString>

class QWidget;

namespace zelq::guitesting {

// Renders `widget` (shown or not) into a PNG at `path`; throws when it cannot be written.
void grab_to_png(QWidget& widget, const QString& path);

}  // namespace zelq::guitesting
