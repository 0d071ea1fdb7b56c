#pragma once

#include <QString>
#include "line_sink.h"

namespace zelq::helmframe {

// One line of the console progress log on standard output.
inline void print_line(const QString& line) {
    zelq::print_output_line(line.toStdString());
}

}  // namespace zelq::helmframe
