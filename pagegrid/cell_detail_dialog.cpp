/*
 * Builds the cell detail dialog: a modal 600 by 400 window with a read-only plain-text editor
 * holding the cell's plain text form. Below it is a button box whose Ok and Cancel close the
 * dialog and whose extra button copies the text. copy_content reads the editor, so it copies
 * whatever the editor currently holds.
 */
#include "cell_detail_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace zelq::pagegrid {

namespace {

constexpr int INITIAL_WIDTH = 600;
constexpr int INITIAL_HEIGHT = 400;
constexpr int TEXT_POINT_SIZE = 10;

// "Consolas" where it exists; the style hint makes the fallback a monospaced font elsewhere.
QFont detail_font() {
    // If "Consolas" is missing, the monospace style hint and fixed pitch steer font matching to
    // another fixed-width font.
    QFont font(QStringLiteral("Consolas"), TEXT_POINT_SIZE);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

}  // namespace

CellDetailDialog::CellDetailDialog(const QString& title, const CellValue& content, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);

    auto* layout = new QVBoxLayout(this);

    text_edit = new QTextEdit(this);
    text_edit->setAcceptRichText(false);
    text_edit->setPlainText(plain_text(content));
    text_edit->setReadOnly(true);
    text_edit->setFont(detail_font());
    layout->addWidget(text_edit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // An ActionRole button neither accepts nor rejects, so copying leaves the dialog open.
    QPushButton* copy_button = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    connect(copy_button, &QPushButton::clicked, this, &CellDetailDialog::copy_content);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CellDetailDialog::copy_content() {
    // Copies the editor's whole text, not a selection.
    QApplication::clipboard()->setText(text_edit->toPlainText());
}

}  // namespace zelq::pagegrid
