/*
 * Routes every message box, text prompt, item picker and file chooser through one process-wide
 * DialogProvider pointer. Each public wrapper packs its arguments into a request struct and calls
 * whichever provider is installed. StandardDialogs, the default, hands each request to the static
 * functions of QMessageBox, QInputDialog or QFileDialog and blocks in that modal dialog.
 * set_dialog_provider swaps the pointer and returns the old one so a caller can put it back; null
 * reinstalls the default, so the pointer is never null. The pointer has no lock, in line with use
 * from the GUI thread only.
 */
#include "message_boxes.h"

#include <QFileDialog>
#include <QInputDialog>

namespace zelq::loopshim {

namespace {

// The default provider; every method blocks in a modal Qt dialog until the user answers or closes
// it.
class StandardDialogs final : public DialogProvider {
public:
    QMessageBox::StandardButton message_box(const BoxRequest& r) override {
        // Each enumerator picks the static function with the matching icon; all four take the same
        // five arguments.
        switch (r.icon) {
            case BoxIcon::information:
                return QMessageBox::information(r.parent, r.title, r.text, r.buttons, r.default_button);
            case BoxIcon::warning:
                return QMessageBox::warning(r.parent, r.title, r.text, r.buttons, r.default_button);
            case BoxIcon::critical:
                return QMessageBox::critical(r.parent, r.title, r.text, r.buttons, r.default_button);
            case BoxIcon::question:
                return QMessageBox::question(r.parent, r.title, r.text, r.buttons, r.default_button);
        }
        // Reached only for a value outside the four enumerators, such as an integer cast to
        // BoxIcon; NoButton means nothing was chosen.
        return QMessageBox::NoButton;
    }

    std::optional<QString> text_input(const TextRequest& r) override {
        // ok tells a cancel apart from an accepted empty entry: pressing OK on an empty field
        // returns an optional holding "", while cancelling returns nullopt.
        bool ok = false;
        QString text = QInputDialog::getText(r.parent, r.title, r.label, r.echo, r.text, &ok);
        if (!ok)
            return std::nullopt;
        return text;
    }

    std::optional<QString> item_input(const ItemRequest& r) override {
        bool ok = false;
        // With editable true the returned text need not be one of items; ok again separates cancel
        // from an accepted choice.
        QString item = QInputDialog::getItem(r.parent, r.title, r.label, r.items, r.current, r.editable, &ok);
        if (!ok)
            return std::nullopt;
        return item;
    }

    // File dialogs report a cancel as an empty path, so this returns a plain QString, unlike the
    // optional of the input methods.
    QString file_path(const FileRequest& r) override {
        switch (r.kind) {
            case FileRequest::Kind::open_file:
                return QFileDialog::getOpenFileName(r.parent, r.caption, r.directory, r.filter);
            case FileRequest::Kind::save_file:
                return QFileDialog::getSaveFileName(r.parent, r.caption, r.directory, r.filter);
            case FileRequest::Kind::existing_directory:
                // The directory chooser takes no filter, so the request's filter is not used for
                // this kind.
                return QFileDialog::getExistingDirectory(r.parent, r.caption, r.directory);
        }
        // Reached only for a Kind outside the three enumerators; the empty path reads the same as
        // a cancel.
        return {};
    }
};

// Static default; installed points at it from the start, so dialog_provider() works before any
// call to set_dialog_provider.
StandardDialogs standard_dialogs;
DialogProvider* installed = &standard_dialogs;

// Shared by the four box wrappers, which differ only in the icon they pass.
QMessageBox::StandardButton show_box(BoxIcon icon, QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    return installed->message_box(BoxRequest{icon, parent, title, text, buttons, default_button});
}

}  // namespace

// Typical use swaps and restores: old = set_dialog_provider(&fake); ...; set_dialog_provider(old).
// The provider must outlive its installation, since only the pointer is kept.
DialogProvider* set_dialog_provider(DialogProvider* provider) {
    DialogProvider* previous = installed;
    installed = provider ? provider : &standard_dialogs;
    return previous;
}

// The reference is always valid because installed is never null.
DialogProvider& dialog_provider() {
    return *installed;
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) {
    return show_box(BoxIcon::information, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    return show_box(BoxIcon::warning, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    return show_box(BoxIcon::critical, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    return show_box(BoxIcon::question, parent, title, text, buttons, default_button);
}

std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo,
                                const QString& text) {
    return installed->text_input(TextRequest{parent, title, label, echo, text});
}

std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                                int current, bool editable) {
    return installed->item_input(ItemRequest{parent, title, label, items, current, editable});
}

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
    return installed->file_path(FileRequest{FileRequest::Kind::open_file, parent, caption, directory, filter});
}

QString get_save_file_name(QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
    return installed->file_path(FileRequest{FileRequest::Kind::save_file, parent, caption, directory, filter});
}

// Passes an empty filter because the directory chooser ignores it.
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& directory) {
    return installed->file_path(
        FileRequest{FileRequest::Kind::existing_directory, parent, caption, directory, QString()});
}

}  // namespace zelq::loopshim
