/*
 * Records every message box and input request in order and answers it from a per-kind queue of
 * scripted answers. Queues are consumed front first. When a queue is empty, the fallback rules
 * apply. The constructor installs this object as the dialog provider and keeps the provider it
 * replaced, and the destructor puts that one back. clear() drops both the records and any answers
 * still queued.
 */
#include "scripted_dialogs.h"

namespace zelq::guitesting {

namespace {

// Examples of the fallback: with Yes|No and no default, the answer is No; with Yes|Save and no
// default, the answer is whichever flag has the lower value.
QMessageBox::StandardButton unscripted_answer(const loopshim::BoxRequest& request) {
    if (request.default_button != QMessageBox::NoButton)
        return request.default_button;
    for (QMessageBox::StandardButton button : {QMessageBox::Ok, QMessageBox::No, QMessageBox::Cancel}) {
        if (request.buttons.testFlag(button))
            return button;
    }
    // Walks every standard-button flag from the lowest upwards by doubling, so the lowest-valued
    // offered button wins.
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
        if (request.buttons & bit)
            return static_cast<QMessageBox::StandardButton>(bit);
    }
    return QMessageBox::NoButton;
}

// Gives nullopt on an empty queue, which lets callers apply their own fallback through value_or.
template <class T>
std::optional<T> take_front(std::deque<T>& queue) {
    if (queue.empty())
        return std::nullopt;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

}  // namespace

ScriptedDialogs::ScriptedDialogs() : previous_(loopshim::set_dialog_provider(this)) {}

// Nested instances must be destroyed in reverse order of creation, or a provider that has already
// gone is reinstalled.
ScriptedDialogs::~ScriptedDialogs() {
    loopshim::set_dialog_provider(previous_);
}

QStringList ScriptedDialogs::box_summaries() const {
    QStringList summaries;
    for (const RecordedBox& box : boxes_)
        summaries << box.title + "|" + box.text;
    return summaries;
}

void ScriptedDialogs::clear() {
    boxes_.clear();
    inputs_.clear();
    box_answers_.clear();
    text_answers_.clear();
    item_answers_.clear();
    file_answers_.clear();
}

QMessageBox::StandardButton ScriptedDialogs::message_box(const loopshim::BoxRequest& request) {
    RecordedBox box{request.icon, request.parent, request.title, request.text, request.buttons, request.default_button};
    // The fallback is computed on every call but used only when no scripted answer is queued.
    box.answer = take_front(box_answers_).value_or(unscripted_answer(request));
    boxes_.push_back(box);
    // The hook sees the box after it has been appended to boxes_ and with its answer already
    // chosen.
    if (hook_)
        hook_(box);
    return box.answer;
}

std::optional<QString> ScriptedDialogs::text_input(const loopshim::TextRequest& request) {
    inputs_.push_back({RecordedInput::Kind::text, request.parent, request.title, request.label, request.text, {}});
    // value_or(std::nullopt) folds two cases into one: an empty queue and a scripted nullopt both
    // cancel the input.
    return take_front(text_answers_).value_or(std::nullopt);
}

std::optional<QString> ScriptedDialogs::item_input(const loopshim::ItemRequest& request) {
    inputs_.push_back({RecordedInput::Kind::item, request.parent, request.title, request.label, {}, request.items});
    return take_front(item_answers_).value_or(std::nullopt);
}

QString ScriptedDialogs::file_path(const loopshim::FileRequest& request) {
    inputs_.push_back(
        {RecordedInput::Kind::file, request.parent, request.caption, request.directory, request.filter, {}});
    // An unscripted file dialog yields an empty path.
    return take_front(file_answers_).value_or(QString());
}

}  // namespace zelq::guitesting
