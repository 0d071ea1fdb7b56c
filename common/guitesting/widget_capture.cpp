/*
 * Renders a widget with QWidget::grab, saves it as PNG, and reports a failed save as
 * std::runtime_error.
 */
#include "widget_capture.h"

#include <QPixmap>
#include <QWidget>

#include <stdexcept>

namespace zelq::guitesting {

void grab_to_png(QWidget& widget, const QString& path) {
    if (!widget.grab().save(path, "PNG")) {
        throw std::runtime_error("cannot write the picture " + path.toStdString());
    }
}

}  // namespace zelq::guitesting
