#pragma once

#include <QString>

#include <iostream>

namespace zelq::helmframe {

// One line of the console progress log on standard output.
inline void print_line(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

}  // namespace zelq::helmframe
