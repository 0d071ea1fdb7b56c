/*
 * Builds a modal dialog that deletes or resets one database once the user types the mode's keyword
 * and confirms. The constructor lays out the widgets for mode_ and starts sessions_job_ to list
 * the database's sessions. When the user confirms, perform_deletion reads the sessions again on
 * drop_job_ and, if their count changed, asks once more. start_drop then reuses drop_job_ to drop
 * or reset the database on a new administrative handle. The job handlers update the dialog. While
 * dropping_ is set, OK, Cancel, reject() and closing are all blocked.
 */
#include "delete_database_dialog.h"

#include "console_line.h"
#include "database_lifecycle.h"
#include "group_handle.h"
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

// What a drop job did: `failure` empty on success; `dropped` also when a re-creation failed.
struct drop_outcome {
    // Stays true when the drop succeeded but a later step failed, so the dialog knows the database
    // is gone.
    bool dropped = false;
    QString failure;
};

// The sessions of `name`, read on a short-lived administrative connection of the job.
std::vector<hostlink::active_connection> read_sessions(const ::zelq::connection_params& admin, const std::string& name,
                                                       loopshim::JobContext& context) {
    // A new handle is opened in the job's group for each read and disconnected afterwards.
    hostlink::GroupHandle handle = hostlink::open_handle(admin, context.group());
    std::vector<hostlink::active_connection> sessions = handle->get_database_connections(name);
    handle->disconnect();
    return sessions;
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
    // Every edit re-runs validate_input, so OK follows the typed text.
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
    // OK starts disabled and stays so until the keyword matches.
    ok->setEnabled(false);
    button_box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // OK leads to accept_operation rather than accept(), so the dialog closes only after the drop
    // has succeeded.
    connect(button_box, &QDialogButtonBox::accepted, this, &DeleteDatabaseDialog::accept_operation);
    connect(button_box, &QDialogButtonBox::rejected, this, &DeleteDatabaseDialog::reject);
    layout->addWidget(button_box);
}

::zelq::connection_params DeleteDatabaseDialog::admin_params() const {
    ::zelq::connection_params admin = connection_params;
    // The administrative copy keeps the login's server and user but connects to the maintenance
    // database, since the server cannot drop the database a session is connected to.
    admin.database = texts::MAINTENANCE_DATABASE;
    return admin;
}

void DeleteDatabaseDialog::load_connection_info() {
    connection_text->setPlainText(QString::fromUtf8(texts::LOADING_CONNECTIONS));
    // The work lambda captures copies of the parameters and the name, not this; only the result
    // and failure handlers touch the dialog.
    sessions_job_.start(
        [admin = admin_params(), name = database_name.toStdString()](loopshim::JobContext& context) {
            return read_sessions(admin, name, context);
        },
        [this](const std::vector<hostlink::active_connection>& sessions) { set_connection_info(sessions); },
        [this](const loopshim::JobFailure& failure) {
            // A cancelled read leaves the text and the console as they are.
            if (failure.cancelled) {
                return;
            }
            connection_text->setPlainText(QStringLiteral("获取连接信息失败: ") + failure.message);
            print_line(QStringLiteral("✗ 获取连接信息失败: ") + single_line(failure.message));
            print_line(QString::fromUtf8(texts::ADMIN_CLOSED));
        });
}

void DeleteDatabaseDialog::set_connection_info(const std::vector<hostlink::active_connection>& connections) {
    connection_info = connections;
    connection_text->setPlainText(format_connection_info(connection_info));
}

void DeleteDatabaseDialog::validate_input() {
    // The match is exact and case-sensitive, with no trimming, and OK stays disabled while a drop
    // is running.
    button_box->button(QDialogButtonBox::Ok)->setEnabled(!dropping_ && confirm_edit->text() == mode_.keyword);
}

void DeleteDatabaseDialog::set_working(bool working) {
    // dropping_ is set before validate_input runs, so OK is disabled together with Cancel.
    dropping_ = working;
    button_box->button(QDialogButtonBox::Cancel)->setEnabled(!working);
    validate_input();
}

void DeleteDatabaseDialog::accept_operation() {
    if (dropping_) {
        return;
    }
    // The keyword is checked again here, so a mismatch warns rather than proceeding whatever
    // reached this slot.
    if (confirm_edit->text() != mode_.keyword) {
        loopshim::warning(this, QStringLiteral("输入错误"), mode_.keyword_warning());
        return;
    }
    // The question defaults to No, so pressing Enter does not confirm.
    const auto answer =
        loopshim::question(this, QStringLiteral("最终确认"), mode_.final_question(connection_info.size()),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        perform_deletion(mode_.is_reset);
    }
}

bool DeleteDatabaseDialog::confirm_sessions_unchanged(const std::vector<hostlink::active_connection>& now) {
    // Only the count is compared: if 2 sessions were confirmed and 2 different ones exist now, the
    // drop goes ahead without asking.
    const std::size_t confirmed = connection_info.size();
    if (now.size() == confirmed) {
        return true;
    }
    // connection_info is updated to the new list, so the count shown and used later is the current
    // one.
    set_connection_info(now);
    const QString text = QStringLiteral("数据库 '") + database_name + QStringLiteral("' 的活跃连接数已从 ") +
                         QString::number(confirmed) + QStringLiteral(" 变为 ") + QString::number(now.size()) +
                         QStringLiteral("。\n继续将断开当前所有连接。\n\n是否继续") + mode_.operation_word +
                         QStringLiteral("？");
    return loopshim::question(this, QStringLiteral("连接已变化"), text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

void DeleteDatabaseDialog::report_failure(const QString& message) {
    // The last failure is kept in operation_failure_ as well as printed and shown in a box.
    operation_failure_ = message;
    print_line(QStringLiteral("✗ 出现错误: ") + single_line(message));
    loopshim::critical(this, QStringLiteral("错误信息"), QStringLiteral("删除/重置数据库时出错:\n\n") + message);
}

void DeleteDatabaseDialog::perform_deletion(bool is_reset) {
    sessions_job_.stop();  // the count is read again now
    set_working(true);
    // drop_job_ first re-reads the sessions; its success handler then starts the drop on the same
    // job.
    drop_job_.start(
        [admin = admin_params(), name = database_name.toStdString()](loopshim::JobContext& context) {
            return read_sessions(admin, name, context);
        },
        [this, is_reset](const std::vector<hostlink::active_connection>& now) {
            if (confirm_sessions_unchanged(now)) {
                start_drop(is_reset);
                return;
            }
            // If the user declines the changed count, the form returns to editing and nothing is
            // dropped.
            set_working(false);
            print_line(QString::fromUtf8(texts::DIALOG_CONNECTION_CLOSED));
        },
        [this](const loopshim::JobFailure& failure) {
            set_working(false);
            report_failure(failure.message);
            print_line(QString::fromUtf8(texts::DIALOG_CONNECTION_CLOSED));
        });
}

void DeleteDatabaseDialog::start_drop(bool is_reset) {
    // The previous failure is cleared before each new attempt.
    operation_failure_.reset();
    drop_job_.start(
        [admin = admin_params(), name = database_name.toStdString(), is_reset](loopshim::JobContext& context) {
            drop_outcome outcome;
            try {
                hostlink::GroupHandle handle = hostlink::open_handle(admin, context.group());
                // outcome.dropped is passed by reference, so it is kept even when the re-creation
                // throws after the drop.
                drop_or_reset_database(*handle, name, is_reset, outcome.dropped);
                handle->disconnect();
            } catch (const std::exception& failure) {
                outcome.failure = QString::fromUtf8(failure.what());
                if (outcome.failure.isEmpty()) {
                    outcome.failure = QStringLiteral("未知错误");
                }
            }
            return outcome;
        },
        [this, is_reset](const drop_outcome& outcome) {
            set_working(false);
            if (outcome.failure.isEmpty()) {
                // A full success clears the flag. A failure after a drop sets it and keeps it set
                // over later failed attempts.
                dropped_without_success_ = false;
                if (!is_reset) {
                    // Only a plain delete prints a success line here; a reset is reported only by
                    // the box.
                    print_line(QStringLiteral("✓ 数据库 ") + database_name + QStringLiteral(" 删除成功"));
                }
                loopshim::information(this, mode_.success_title, mode_.success_text);
                // accept() follows the information box, so the dialog closes once the user has
                // seen the success.
                accept();
            } else {
                dropped_without_success_ = dropped_without_success_ || outcome.dropped;
                report_failure(outcome.failure);
            }
            print_line(QString::fromUtf8(texts::DIALOG_CONNECTION_CLOSED));
        },
        [this](const loopshim::JobFailure& failure) {
            set_working(false);
            report_failure(failure.message);
            print_line(QString::fromUtf8(texts::DIALOG_CONNECTION_CLOSED));
        });
}

void DeleteDatabaseDialog::cleanup() {
    // Only the session read is stopped; a running drop is never abandoned, since dropping_ blocks
    // both ways of closing.
    sessions_job_.stop();
}

void DeleteDatabaseDialog::reject() {
    if (dropping_) {
        return;  // the drop is not abandoned half-way; it reports soon
    }
    cleanup();
    QDialog::reject();
}

void DeleteDatabaseDialog::closeEvent(QCloseEvent* event) {
    if (dropping_) {
        // Ignoring the event keeps the window open until the drop reports.
        event->ignore();
        return;
    }
    cleanup();
    event->accept();
}

}  // namespace zelq::helmframe
