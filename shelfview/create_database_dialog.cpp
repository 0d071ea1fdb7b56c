/*
 * Builds the dialog that asks for a new database name. Each edit of the name field re-runs
 * is_creatable_name to enable or disable the create button. Pressing create checks the name again,
 * one rule at a time, and warns about the first rule that fails. Every check sees the
 * candidate_name form of the field text from get_database_name, so the enabled state and the final
 * checks judge the same string.
 */
#include "create_database_dialog.h"

#include "message_boxes.h"
#include "name_rules.h"
#include "placeholder_font.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace zelq::shelfview {

CreateDatabaseDialog::CreateDatabaseDialog(QStringList existing_names, QWidget* parent)
    : QDialog(parent), existing_names(std::move(existing_names)) {
    setup_ui();
}

void CreateDatabaseDialog::setup_ui() {
    setWindowTitle(QStringLiteral("新建ZELQ数据库"));
    setModal(true);
    resize(400, 150);
    auto* layout = new QFormLayout(this);

    name_edit = new QLineEdit(this);
    name_edit->setPlaceholderText(QStringLiteral("请输入数据库名称（必须以zelq_开头）"));
    fit_font_to_placeholder(*name_edit);
    connect(name_edit, &QLineEdit::textChanged, this, &CreateDatabaseDialog::validate_input);
    layout->addRow(QStringLiteral("数据库名称:"), name_edit);

    hint_label = new QLabel(QStringLiteral("提示：数据库名称必须以'zelq_'开头，且不能与现有数据库重名"), this);
    hint_label->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    hint_label->setWordWrap(true);
    layout->addRow(hint_label);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    button_box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("创建"));
    button_box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(button_box, &QDialogButtonBox::accepted, this, &CreateDatabaseDialog::accept_creation);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(button_box);

    // The button starts disabled because setting no text emits no textChanged, so it only turns on
    // once validate_input accepts a typed name.
    button_box->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void CreateDatabaseDialog::validate_input() {
    button_box->button(QDialogButtonBox::Ok)->setEnabled(is_creatable_name(get_database_name(), existing_names));
}

// The order is fixed: prefix, then a duplicate among existing_names, then the length limit. The
// first failure decides which warning is shown and returns without accept, so the dialog stays
// open for another try.
void CreateDatabaseDialog::accept_creation() {
    const QString name = get_database_name();
    if (!has_managed_prefix(name)) {
        loopshim::warning(this, QStringLiteral("输入错误"), QStringLiteral("数据库名称必须以'zelq_'开头"));
        return;
    }
    if (is_duplicate(name, existing_names)) {
        loopshim::warning(this, QStringLiteral("名称重复"),
                          QStringLiteral("数据库'") + name + QStringLiteral("'已存在，请使用其他名称"));
        return;
    }
    if (exceeds_name_limit(name)) {
        loopshim::warning(this, QStringLiteral("输入错误"), name_limit_message(name));
        return;
    }
    accept();
}

QString CreateDatabaseDialog::get_database_name() const {
    return candidate_name(name_edit->text());
}

}  // namespace zelq::shelfview
