#pragma once

#include <QFont>

namespace zelq::guitesting {

// For its lifetime, the application font at 9 points, the size of a desktop's default (and of
// the screenshots under Xvfb); the offscreen platform's own default is 12 points, at which
// widths laid out for the desktop do not hold.
class DesktopFont {
public:
    DesktopFont();
    ~DesktopFont();
    DesktopFont(const DesktopFont&) = delete;
    DesktopFont& operator=(const DesktopFont&) = delete;

private:
    QFont previous_;
};

}  // namespace zelq::guitesting
