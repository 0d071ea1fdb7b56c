/*
 * Lowers the application font to 9 points for the object's lifetime, then restores the saved font.
 */
#include "desktop_font.h"

#include <QApplication>

namespace zelq::guitesting {

DesktopFont::DesktopFont() : previous_(QApplication::font()) {
    QFont font = previous_;
    font.setPointSize(9);
    QApplication::setFont(font);
}

DesktopFont::~DesktopFont() {
    QApplication::setFont(previous_);
}

}  // namespace zelq::guitesting
