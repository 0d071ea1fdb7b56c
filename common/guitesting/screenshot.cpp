/*
 * Arms a single delayed grab of a window when an environment variable names a target file. The
 * timer's callback is owned by the application object and holds the window through a QPointer. If
 * the window is gone before the delay ends, nothing is saved. Either way, the callback prints one
 * result line to standard output and ends the event loop with status 0 or 3.
 */
#include "screenshot.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <iostream>

namespace zelq::screenshot {

bool arm_from_environment(QWidget* window) {
    const QString path = qEnvironmentVariable("ZELQ_SCREENSHOT");
    if (path.isEmpty() || window == nullptr)
        return false;
    bool valid = false;
    int delay = qEnvironmentVariableIntValue("ZELQ_SCREENSHOT_DELAY_MS", &valid);
    // A missing, non-numeric or negative value falls back to the default; for example, a delay of
    // -5 gives 1500 ms.
    if (!valid || delay < 0)
        delay = 1500;
    QPointer<QWidget> target(window);
    QTimer::singleShot(delay, qApp, [target, path] {
        bool saved = false;
        if (target) {
            // The whole screen area of the window, so open pop-ups and tooltips are included.
            QWidget* top = target->window();
            QScreen* screen = top->screen();
            const QRect frame = top->frameGeometry();
            QPixmap picture =
                screen ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()) : QPixmap();
            // When the screen grab yields nothing, the widget renders itself instead, which leaves
            // out separate pop-up windows.
            if (picture.isNull())
                picture = top->grab();
            saved = picture.save(path, "PNG");
        }
        std::cout << (saved ? "screenshot: " : "screenshot: cannot write ") << path.toStdString() << std::endl;
        QCoreApplication::exit(saved ? 0 : 3);
    });
    return true;
}

}  // namespace zelq::screenshot
