#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Drives a modal dialog that the code under test runs with exec: polls the event loop until
// a modal widget of type T is up (and, when it has busy(), its background jobs have reported),
// then runs `act` on it once.
namespace zelq::helmframe::tests {

template <class T, class = void>
struct has_busy : std::false_type {};
template <class T>
struct has_busy<T, std::void_t<decltype(std::declval<const T&>().busy())>> : std::true_type {};

template <class T>
bool settled(const T& dialog) {
    if constexpr (has_busy<T>::value) {
        return !dialog.busy();
    } else {
        return true;
    }
}

template <class T>
void when_modal(std::function<void(T&)> act) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog != nullptr && settled(*dialog)) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

}  // namespace zelq::helmframe::tests
