#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The one way windows show message boxes, input dialogs and file dialogs. Every call goes to
// the installed DialogProvider: the standard one shows Qt's modal dialogs, tests install one
// that records the requests and answers from a script. GUI thread only.
namespace zelq::loopshim {

enum class BoxIcon { information, warning, critical, question };

struct BoxRequest {
    BoxIcon icon = BoxIcon::information;
    QWidget* parent = nullptr;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

struct TextRequest {
    QWidget* parent = nullptr;
    QString title;
    QString label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString text;
};

struct ItemRequest {
    QWidget* parent = nullptr;
    QString title;
    QString label;
    QStringList items;
    int current = 0;
    bool editable = false;
};

struct FileRequest {
    enum class Kind { open_file, save_file, existing_directory };
    Kind kind = Kind::open_file;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // The button chosen (the escape button when the box is closed).
    virtual QMessageBox::StandardButton message_box(const BoxRequest& request) = 0;
    // The text entered, or none when cancelled.
    virtual std::optional<QString> text_input(const TextRequest& request) = 0;
    // The item chosen, or none when cancelled.
    virtual std::optional<QString> item_input(const ItemRequest& request) = 0;
    // The path chosen, or an empty text when cancelled.
    virtual QString file_path(const FileRequest& request) = 0;
};

// Installs `provider` (nullptr: the standard Qt dialogs) and returns the one installed before.
// The caller keeps ownership.
DialogProvider* set_dialog_provider(DialogProvider* provider);
DialogProvider& dialog_provider();

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);

std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                QLineEdit::EchoMode echo = QLineEdit::Normal, const QString& text = {});
std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                                int current = 0, bool editable = false);

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& directory = {},
                           const QString& filter = {});
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& directory = {},
                           const QString& filter = {});
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& directory = {});

}  // namespace zelq::loopshim
