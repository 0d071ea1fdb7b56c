/*
 * A form dialog that collects a new database name, an import file, two clear options and a batch
 * size, and shows the login it will use. accept_dialog checks the name and file and calls accept
 * only when every check passes. get_params then builds import_params from the same widgets, taking
 * the given connection params or the defaults with an empty password.
 */
#include "create_and_import_dialog.h"

#include "message_boxes.h"
#include "name_rules.h"
#include "placeholder_font.h"
#include "shelfview_texts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace zelq::shelfview {

CreateAndImportDialog::CreateAndImportDialog(QStringList existing_names,
                                             std::optional<zelq::connection_params> connection_params,
                                             QWidget* parent)
    : QDialog(parent), existing_names(std::move(existing_names)), connection_params(std::move(connection_params)) {
    setup_ui();
}

void CreateAndImportDialog::setup_ui() {
    setWindowTitle(QStringLiteral("新建数据库并导入"));
    resize(520, 260);
    auto* layout = new QFormLayout(this);

    name_edit = new QLineEdit(this);
    name_edit->setPlaceholderText(QStringLiteral("新数据库名称 (zelq_开头)"));
    fit_font_to_placeholder(*name_edit);
    layout->addRow(QStringLiteral("数据库名称:"), name_edit);

    auto* file_row = new QWidget(this);
    auto* file_layout = new QHBoxLayout(file_row);
    file_layout->setContentsMargins(0, 0, 0, 0);
    file_edit = new QLineEdit(file_row);
    file_edit->setPlaceholderText(QStringLiteral("选择导出ZIP或配置JSON文件"));
    fit_font_to_placeholder(*file_edit);
    auto* browse_button = new QPushButton(QStringLiteral("浏览..."), file_row);
    file_layout->addWidget(file_edit);
    file_layout->addWidget(browse_button);
    connect(browse_button, &QPushButton::clicked, this, &CreateAndImportDialog::browse_file);
    layout->addRow(QStringLiteral("导入文件:"), file_row);

    clear_cfg_cb = new QCheckBox(QStringLiteral("清空现有配置表(若存在)"), this);
    clear_ts_cb = new QCheckBox(QStringLiteral("清空现有时间序列数据(若存在)"), this);
    layout->addRow(clear_cfg_cb);
    layout->addRow(clear_ts_cb);

    batch_spin = new QSpinBox(this);
    // The batch size stays between 1000 and 500000, starting at 50000 and moving by 5000 per step.
    batch_spin->setRange(1000, 500000);
    batch_spin->setValue(50000);
    batch_spin->setSingleStep(5000);
    layout->addRow(QStringLiteral("批量大小:"), batch_spin);

    // get_params reads every input widget, so this line must stay after batch_spin is created;
    // with no connection params the label shows the default host, port and user.
    const zelq::connection_params login = get_params().login;
    auto* connection_label = new QLabel(QStringLiteral("连接: %1:%2 %3")
                                            .arg(QString::fromStdString(login.host))
                                            .arg(login.port)
                                            .arg(QString::fromStdString(login.user)),
                                        this);
    connection_label->setStyleSheet(QStringLiteral("color:#777;font-size:11px;"));
    layout->addRow(connection_label);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    button_box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("导入"));
    button_box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addRow(button_box);
    connect(button_box, &QDialogButtonBox::accepted, this, &CreateAndImportDialog::accept_dialog);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CreateAndImportDialog::browse_file() {
    const QString chosen = loopshim::get_open_file_name(this, QStringLiteral("选择导入文件"), QString(),
                                                        QStringLiteral("导出文件 (*.zip *.json)"));
    // An empty result, as when the file dialog is cancelled, keeps the path already in the field.
    if (!chosen.isEmpty()) {
        file_edit->setText(chosen);
    }
}

void CreateAndImportDialog::accept_dialog() {
    // candidate_name is applied here and in get_params alike, so the checked name is the name
    // returned; checks run as prefix, length, duplicate, then file, and the first failing one
    // shows its warning and leaves the dialog open.
    const QString name = candidate_name(name_edit->text());
    if (name.isEmpty() || !has_managed_prefix(name)) {
        loopshim::warning(this, QStringLiteral("名称错误"), QStringLiteral("数据库名称必须以 zelq_ 开头"));
        return;
    }
    if (exceeds_name_limit(name)) {
        loopshim::warning(this, QStringLiteral("名称错误"), name_limit_message(name));
        return;
    }
    if (is_duplicate(name, existing_names)) {
        loopshim::warning(this, QStringLiteral("重复"), QStringLiteral("数据库已存在"));
        return;
    }
    // The path is trimmed the same way in get_params; it must name an existing file, and its type
    // is not checked beyond the browse filter.
    const QString file = file_edit->text().trimmed();
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        loopshim::warning(this, QStringLiteral("文件错误"), QStringLiteral("请选择存在的导入文件"));
        return;
    }
    accept();
}

import_params CreateAndImportDialog::get_params() const {
    import_params params;
    params.database_name = candidate_name(name_edit->text()).toStdString();
    params.zip_file = file_edit->text().trimmed().toStdString();
    params.clear_config = clear_cfg_cb->isChecked();
    params.clear_ts = clear_ts_cb->isChecked();
    params.batch_size = batch_spin->value();
    if (connection_params) {
        params.login = *connection_params;
    } else {
        params.login.host = DEFAULT_HOST;
        params.login.port = DEFAULT_PORT;
        params.login.user = DEFAULT_USER;
        // With no saved parameters the login has the default host, port and user and an empty
        // password.
        params.login.password.clear();
    }
    return params;
}

}  // namespace zelq::shelfview
