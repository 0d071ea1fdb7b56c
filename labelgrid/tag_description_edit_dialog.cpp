/*
 * Defines a modal dialog that edits one tag's description as plain JSON text. The constructor
 * stores the id, the name and the converted current description, builds the widgets and then fills
 * the editor. The field buttons, the validate button and Save all pass the editor's text through
 * the description_text helpers (text_with_field, check_json_text, description_from_text). Save
 * reuses the parse done by get_description_data and closes only when that parse succeeds;
 * otherwise a message box appears and the text stays. Failures while filling or adding fields are
 * reported, and the dialog remains open and usable.
 */
#include "tag_description_edit_dialog.h"
#include "line_sink.h"

#include "labelgrid_texts.h"
#include "message_boxes.h"

#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace zelq::labelgrid {

namespace {

// The text constants are UTF-8 byte strings, so they are decoded as UTF-8 rather than Latin-1.
QString text_of(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// In the returned style sheet, %1 becomes the normal background colour and %2 the hover background
// colour.
QString action_button_style(const char* background, const char* hover) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: #ffffff; border: none; padding: 8px 20px; "
               "border-radius: 4px; font-weight: bold; }"
               "QPushButton:hover { background-color: %2; }")
        .arg(QLatin1String(background), QLatin1String(hover));
}

}  // namespace

// current_description is converted by stored_description while the members are initialised, before
// any widget exists.
TagDescriptionEditDialog::TagDescriptionEditDialog(std::int64_t tag_id_, const QString& tag_name_,
                                                   const std::optional<description_value>& current_description_,
                                                   QWidget* parent)
    : QDialog(parent),
      tag_id(tag_id_),
      tag_name(tag_name_),
      current_description(stored_description(current_description_)) {
    // setup_ui must run first: load_current_data writes into description_edit, which is null until
    // setup_ui creates it.
    setup_ui();
    load_current_data();
}

void TagDescriptionEditDialog::setup_ui() {
    setWindowTitle(text_of(texts::DIALOG_TITLE_PREFIX) + tag_name);
    setModal(true);
    resize(600, 500);

    auto* layout = new QVBoxLayout(this);

    auto* info_group = new QGroupBox(text_of(texts::INFO_GROUP), this);
    auto* info_layout = new QFormLayout(info_group);
    // Both labels are filled once here and never updated.
    tag_id_label = new QLabel(QString::number(tag_id), info_group);
    tag_name_label = new QLabel(tag_name, info_group);
    info_layout->addRow(text_of(texts::ID_CAPTION), tag_id_label);
    info_layout->addRow(text_of(texts::NAME_CAPTION), tag_name_label);
    layout->addWidget(info_group);

    auto* description_group = new QGroupBox(text_of(texts::DESCRIPTION_GROUP), this);
    auto* description_layout = new QVBoxLayout(description_group);
    description_edit = new QTextEdit(description_group);
    // With rich text off, pasted formatted text arrives as plain characters, so the editor holds
    // only the JSON text.
    description_edit->setAcceptRichText(false);
    description_edit->setFont(QFont(QStringLiteral("Consolas"), 10));
    description_edit->setPlaceholderText(text_of(texts::EDITOR_PLACEHOLDER));
    description_layout->addWidget(description_edit);

    auto* field_row = new QHBoxLayout();
    add_desc_btn = new QPushButton(text_of(texts::ADD_DESC), description_group);
    add_unit_btn = new QPushButton(text_of(texts::ADD_UNIT), description_group);
    add_range_btn = new QPushButton(text_of(texts::ADD_RANGE), description_group);
    validate_btn = new QPushButton(text_of(texts::VALIDATE), description_group);
    field_row->addWidget(add_desc_btn);
    field_row->addWidget(add_unit_btn);
    field_row->addWidget(add_range_btn);
    field_row->addStretch();
    field_row->addWidget(validate_btn);
    description_layout->addLayout(field_row);
    layout->addWidget(description_group);

    auto* button_row = new QHBoxLayout();
    save_btn = new QPushButton(text_of(texts::SAVE), this);
    cancel_btn = new QPushButton(text_of(texts::CANCEL), this);
    save_btn->setStyleSheet(action_button_style("#27ae60", "#229954"));
    cancel_btn->setStyleSheet(action_button_style("#e74c3c", "#c0392b"));
    button_row->addStretch();
    button_row->addWidget(save_btn);
    button_row->addWidget(cancel_btn);
    layout->addLayout(button_row);

    // Each field button passes an empty default value.
    connect(add_desc_btn, &QPushButton::clicked, this, [this] { add_field("desc", ""); });
    connect(add_unit_btn, &QPushButton::clicked, this, [this] { add_field("unit", ""); });
    connect(add_range_btn, &QPushButton::clicked, this, [this] { add_field("range", ""); });
    connect(validate_btn, &QPushButton::clicked, this, &TagDescriptionEditDialog::validate_json);
    // Save goes to the overridden accept, which checks the text first; Cancel calls reject, which
    // closes with no check.
    connect(save_btn, &QPushButton::clicked, this, &TagDescriptionEditDialog::accept);
    connect(cancel_btn, &QPushButton::clicked, this, &TagDescriptionEditDialog::reject);
}

void TagDescriptionEditDialog::load_current_data() {
    try {
        // If editor_text_for throws, the failure is printed, a fallback text is shown instead, and
        // the dialog still opens.
        description_edit->setPlainText(editor_text_for(current_description));
    } catch (const std::exception& failure) {
        zelq::print_output_line(std::string(texts::LOAD_FAILED_PREFIX) + failure.what());
        description_edit->setPlainText(text_of(texts::LOAD_FALLBACK_TEXT));
    }
}

void TagDescriptionEditDialog::add_field(const std::string& field_name, const std::string& default_value) {
    try {
        // The whole editor text is replaced; text_with_field runs first, so when it throws the
        // editor keeps its old text.
        description_edit->setPlainText(text_with_field(description_edit->toPlainText(), field_name, default_value));
    } catch (const std::exception& failure) {
        loopshim::warning(this, text_of(texts::ERROR_TITLE),
                          text_of(texts::ADD_FIELD_FAILED_PREFIX) + QString::fromUtf8(failure.what()));
    }
}

void TagDescriptionEditDialog::validate_json() {
    // check.is_warning only decides whether a warning box or an information box shows check.text.
    const json_check check = check_json_text(description_edit->toPlainText());
    if (check.is_warning) {
        loopshim::warning(this, text_of(texts::VALIDATION_TITLE), check.text);
    } else {
        loopshim::information(this, text_of(texts::VALIDATION_TITLE), check.text);
    }
}

std::optional<JsonObject> TagDescriptionEditDialog::get_description_data() const {
    return description_from_text(description_edit->toPlainText());
}

void TagDescriptionEditDialog::accept() {
    try {
        // The result is discarded; the call only tests whether the text parses.
        get_description_data();
    } catch (const DescriptionFormatError&) {
        validate_json();  // shows the reader's description of the error
        return;
    } catch (const DescriptionError& failure) {
        loopshim::warning(this, text_of(texts::VALIDATION_TITLE),
                          text_of(texts::NOT_SAVABLE_PREFIX) + QString::fromUtf8(failure.what()));
        return;
    }
    // Reached only when the parse succeeded, so an Accepted result always has text that
    // get_description_data can read.
    QDialog::accept();
}

}  // namespace zelq::labelgrid
