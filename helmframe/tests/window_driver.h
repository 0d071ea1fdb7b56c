#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Drives a modal dialog that the code under test runs with exec: polls the event loop until
// a modal widget of type T is up, then runs `act` on it once.
namespace zelq::helmframe::tests {

template <class T>
void when_modal(std::function<void(T&)> act) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

}  // namespace zelq::helmframe::tests
