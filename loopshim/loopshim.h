#pragma once

#include <QAction>
#include <QPoint>

#include <type_traits>
#include <utility>

// The one way the system runs an event loop: the application's, a modal dialog's, a pop-up
// menu's. Each helper calls the object's `exec`, or its older `exec_` when it has no `exec`,
// and returns the loop's result unchanged. GUI thread only; each blocks until its loop ends.
namespace zelq::loopshim {

namespace detail {

template <class T, class = void>
struct has_exec : std::false_type {};
template <class T>
struct has_exec<T, std::void_t<decltype(&T::exec)>> : std::true_type {};

// Overload sets (QMenu::exec has several) make &T::exec ambiguous; test a call instead.
template <class T, class Args, class = void>
struct can_call_exec : std::false_type {};
template <class T, class... A>
struct can_call_exec<T, void(A...), std::void_t<decltype(std::declval<T&>().exec(std::declval<A>()...))>>
    : std::true_type {};

template <class T, class... A>
decltype(auto) run_loop(T& object, A&&... args) {
    if constexpr (can_call_exec<T, void(A...)>::value || has_exec<T>::value) {
        return object.exec(std::forward<A>(args)...);
    } else {
        return object.exec_(std::forward<A>(args)...);
    }
}

}  // namespace detail

// Runs the application's main loop; returns its exit code.
template <class App>
decltype(auto) exec_app(App& app) {
    return detail::run_loop(app);
}
template <class App>
decltype(auto) exec_app(App* app) {
    return detail::run_loop(*app);
}

// Runs `dialog` modally; returns its result code (Accepted, Rejected, or what it passed to done).
template <class Dialog>
decltype(auto) exec_dialog(Dialog& dialog) {
    return detail::run_loop(dialog);
}
template <class Dialog>
decltype(auto) exec_dialog(Dialog* dialog) {
    return detail::run_loop(*dialog);
}

// Pops `menu` up at the global position `pos`, with `action` (none by default) placed there;
// returns the triggered action, or nullptr when the menu was dismissed.
template <class Menu>
decltype(auto) exec_menu(Menu& menu, const QPoint& pos, QAction* action = nullptr) {
    return detail::run_loop(menu, pos, action);
}
template <class Menu>
decltype(auto) exec_menu(Menu* menu, const QPoint& pos, QAction* action = nullptr) {
    return detail::run_loop(*menu, pos, action);
}

}  // namespace zelq::loopshim
