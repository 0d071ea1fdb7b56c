#pragma once

#include "line_sink.h"
#include "text_helpers.h"

#include <QString>

namespace zelq::helmframe {

// One line of the console progress log on standard output.
inline void print_line(const QString& line) {
    zelq::print_output_line(line.toStdString());
}

// A text from outside (a server's error, often of several lines) as one readable line of the
// log (single_line_text).
inline QString single_line(const QString& text) {
    return QString::fromStdString(zelq::single_line_text(text.toStdString()));
}

}  // namespace zelq::helmframe
