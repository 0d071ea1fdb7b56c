#pragma once

#include "message_boxes.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Message boxes and input dialogs answered from a script, for widget tests.
namespace zelq::guitesting {

struct RecordedBox {
    loopshim::BoxIcon icon = loopshim::BoxIcon::information;
    QWidget* parent = nullptr;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

struct RecordedInput {
    enum class Kind { text, item, file };
    Kind kind = Kind::text;
    QWidget* parent = nullptr;
    QString title;  // the caption of a file dialog
    QString label;  // the directory of a file dialog
    QString text;   // the preset text, the filter of a file dialog
    QStringList items;
};

// Installs itself as the dialog provider while it lives and restores the previous one after.
// Unscripted boxes are recorded and answered with their default button, else Ok, else the
// refusing button (No, Cancel), else the first one offered; unscripted inputs are cancelled.
class ScriptedDialogs final : public loopshim::DialogProvider {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void answer_next(QMessageBox::StandardButton button) { box_answers_.push_back(button); }
    void answer_next_text(std::optional<QString> text) { text_answers_.push_back(std::move(text)); }
    void answer_next_item(std::optional<QString> item) { item_answers_.push_back(std::move(item)); }
    void answer_next_file(QString path) { file_answers_.push_back(std::move(path)); }
    // Runs when a box is shown, before it is answered (to look at the window's state then).
    void on_box(std::function<void(const RecordedBox&)> hook) { hook_ = std::move(hook); }

    const std::vector<RecordedBox>& boxes() const { return boxes_; }
    const std::vector<RecordedInput>& inputs() const { return inputs_; }
    // Titles and texts of the boxes, "title|text" each, in the order shown.
    QStringList box_summaries() const;
    void clear();

    QMessageBox::StandardButton message_box(const loopshim::BoxRequest& request) override;
    std::optional<QString> text_input(const loopshim::TextRequest& request) override;
    std::optional<QString> item_input(const loopshim::ItemRequest& request) override;
    QString file_path(const loopshim::FileRequest& request) override;

private:
    loopshim::DialogProvider* previous_ = nullptr;
    std::deque<QMessageBox::StandardButton> box_answers_;
    std::deque<std::optional<QString>> text_answers_;
    std::deque<std::optional<QString>> item_answers_;
    std::deque<QString> file_answers_;
    std::function<void(const RecordedBox&)> hook_;
    std::vector<RecordedBox> boxes_;
    std::vector<RecordedInput> inputs_;
};

}  // namespace zelq::guitesting
