#include "delete_database_dialog.h"

#include "console_line.h"
#include "database_lifecycle.h"
#include "helmframe_texts.h"
#include "message_boxes.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <iostream>

namespace zelq::helmframe {

namespace {

constexpr double kAdminConnectTimeout = 10.0;

QString message_of(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

}  // namespace

DeleteDatabaseDialog::DeleteDatabaseDialog(const QString& database_name_,
                                           const ::zelq::connection_params& params,
                                           const QString& operation_type_, QWidget* parent)
    : QDialog(parent),
      database_name(database_name_),
      connection_params(params),
      operation_type(operation_type_),
      mode_(delete_dialog_mode(operation_type_, database_name_)) {
    setup_ui();
    load_connection_info();
}

DeleteDatabaseDialog::~DeleteDatabaseDialog() = default;

void DeleteDatabaseDialog::setup_ui() {
    setWindowTitle(mode_.window_title);
    resize(400, 600);
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(mode_.heading, this);
    heading->setStyleSheet(mode_.heading_style);
    layout->addWidget(heading);

    auto* name_label = new QLabel(QStringLiteral("数据库名称：") + database_name, this);
    name_label->setStyleSheet(QStringLiteral("font-weight: bold; margin: 10px 0;"));
    layout->addWidget(name_label);

    auto* connections_group = new QGroupBox(QStringLiteral("当前活跃连接"), this);
    auto* connections_layout = new QVBoxLayout(connections_group);
    connection_text = new QTextEdit(connections_group);
    connection_text->setReadOnly(true);
    connection_text->setMaximumHeight(150);
    connection_text->setPlainText(QString::fromUtf8(texts::LOADING_CONNECTIONS));
    connections_layout->addWidget(connection_text);
    layout->addWidget(connections_group);

    auto* confirm_group = new QGroupBox(mode_.group_title, this);
    auto* form = new QFormLayout(confirm_group);
    auto* instruction = new QLabel(mode_.instruction(), confirm_group);
    instruction->setStyleSheet(QStringLiteral("color: ") + mode_.accent_colour +
                               QStringLiteral("; font-weight: bold;"));
    form->addRow(instruction);
    confirm_edit = new QLineEdit(confirm_group);
    confirm_edit->setPlaceholderText(mode_.placeholder);
    connect(confirm_edit, &QLineEdit::textChanged, this, &DeleteDatabaseDialog::validate_input);
    form->addRow(QStringLiteral("确认输入:"), confirm_edit);
    layout->addWidget(confirm_group);

    auto* note = new QLabel(mode_.note, this);
    note->setStyleSheet(QStringLiteral("color: #666; font-size: 11px; margin: 10px 0;"));
    note->setWordWrap(true);
    layout->addWidget(note);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    QPushButton* ok = button_box->button(QDialogButtonBox::Ok);
    ok->setText(mode_.ok_text);
    ok->setStyleSheet(mode_.ok_style);
    ok->setEnabled(false);
    button_box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(button_box, &QDialogButtonBox::accepted, this, &DeleteDatabaseDialog::accept_operation);
    connect(button_box, &QDialogButtonBox::rejected, this, &DeleteDatabaseDialog::reject);
    layout->addWidget(button_box);
}

void DeleteDatabaseDialog::open_admin_connection(const char* false_message) {
    admin_connection = std::make_unique<hostlink::PostgreSQLConnection>(
        connection_params.host, connection_params.port, connection_params.user, connection_params.password,
        texts::MAINTENANCE_DATABASE);
    if (!admin_connection->connect(kAdminConnectTimeout)) {
        throw hostlink::DatabaseError(false_message);
    }
}

void DeleteDatabaseDialog::load_connection_info() {
    try {
        connection_text->setPlainText(QString::fromUtf8(texts::LOADING_CONNECTIONS));
        open_admin_connection(texts::ADMIN_CONNECT_FALSE);
        set_connection_info(admin_connection->get_database_connections(database_name.toStdString()));
        admin_connection->disconnect();
        admin_connection.reset();
    } catch (const std::exception& failure) {
        connection_text->setPlainText(QStringLiteral("获取连接信息失败: ") + message_of(failure));
        print_line(QStringLiteral("✗ 获取连接信息失败: ") + message_of(failure));
    }
    if (admin_connection) {
        admin_connection->disconnect();  // never fails
        print_line(QString::fromUtf8(texts::ADMIN_CLOSED));
        admin_connection.reset();
    }
}

void DeleteDatabaseDialog::set_connection_info(const std::vector<hostlink::active_connection>& connections) {
    connection_info = connections;
    connection_text->setPlainText(format_connection_info(connection_info));
}

void DeleteDatabaseDialog::validate_input() {
    button_box->button(QDialogButtonBox::Ok)->setEnabled(confirm_edit->text() == mode_.keyword);
}

void DeleteDatabaseDialog::accept_operation() {
    if (confirm_edit->text() != mode_.keyword) {
        loopshim::warning(this, QStringLiteral("输入错误"), mode_.keyword_warning());
        return;
    }
    const auto answer =
        loopshim::question(this, QStringLiteral("最终确认"), mode_.final_question(connection_info.size()),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        perform_deletion(mode_.is_reset);
    }
}

bool DeleteDatabaseDialog::confirm_sessions_unchanged() {
    const std::size_t confirmed = connection_info.size();
    const std::vector<hostlink::active_connection> now =
        admin_connection->get_database_connections(database_name.toStdString());
    if (now.size() == confirmed) {
        return true;
    }
    set_connection_info(now);
    const QString text = QStringLiteral("数据库 '") + database_name + QStringLiteral("' 的活跃连接数已从 ") +
                         QString::number(confirmed) + QStringLiteral(" 变为 ") + QString::number(now.size()) +
                         QStringLiteral("。\n继续将断开当前所有连接。\n\n是否继续") + mode_.operation_word +
                         QStringLiteral("？");
    return loopshim::question(this, QStringLiteral("连接已变化"), text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

void DeleteDatabaseDialog::perform_deletion(bool is_reset) {
    bool succeeded = false;
    try {
        open_admin_connection(texts::ADMIN_RECONNECT_FALSE);
        if (confirm_sessions_unchanged()) {
            operation_failure_.reset();
            bool dropped = false;
            try {
                drop_or_reset_database(*admin_connection, database_name.toStdString(), is_reset, dropped);
            } catch (...) {
                dropped_without_success_ = dropped_without_success_ || dropped;
                throw;
            }
            dropped_without_success_ = false;
            succeeded = true;
        }
    } catch (const std::exception& failure) {
        operation_failure_ = message_of(failure);
        print_line(QStringLiteral("✗ 出现错误: ") + *operation_failure_);
        loopshim::critical(this, QStringLiteral("错误信息"),
                           QStringLiteral("删除/重置数据库时出错:\n\n") + *operation_failure_);
    }
    if (succeeded) {
        if (!is_reset) {
            print_line(QStringLiteral("✓ 数据库 ") + database_name + QStringLiteral(" 删除成功"));
        }
        loopshim::information(this, mode_.success_title, mode_.success_text);
        accept();
    }
    if (admin_connection) {
        admin_connection->disconnect();  // never fails
        print_line(QString::fromUtf8(texts::DIALOG_CONNECTION_CLOSED));
        admin_connection.reset();
    }
}

void DeleteDatabaseDialog::cleanup() {
    if (admin_connection) {
        admin_connection->disconnect();  // never fails
        print_line(QString::fromUtf8(texts::DIALOG_CONNECTION_CLOSED));
        admin_connection.reset();
    }
}

void DeleteDatabaseDialog::reject() {
    cleanup();
    QDialog::reject();
}

void DeleteDatabaseDialog::closeEvent(QCloseEvent* event) {
    cleanup();
    event->accept();
}

}  // namespace zelq::helmframe
