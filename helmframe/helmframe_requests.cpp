// The create, delete and reset requests of the database list, and the list refill.
#include "console_line.h"
#include "delete_database_dialog.h"
#include "group_handle.h"
#include "helmframe_texts.h"
#include "helmframe_window.h"
#include "loopshim.h"
#include "message_boxes.h"
#include "shelfview.h"

#include <QLabel>
#include <QTimer>

#include <iostream>

namespace zelq::helmframe {

namespace {

// How long show_status_for keeps a success message and a failure message before clearing the
// label.
constexpr int kSuccessStatusMs = 3000;
constexpr int kFailureStatusMs = 5000;

}  // namespace

// Each call starts its own single-shot timer bound to the window; an earlier timer still clears
// whatever text is showing when it fires.
void HelmframeWindow::show_status_for(const QString& text, int clear_after_ms) {
    status_loading_label->setText(text);
    QTimer::singleShot(clear_after_ms, this, [this] { status_loading_label->clear(); });
}

void HelmframeWindow::on_create_database_requested(const QString& database_name) {
    print_line(QStringLiteral("正在创建数据库: ") + database_name);
    status_loading_label->setText(QStringLiteral("正在创建数据库..."));
    // The new database is created over a connection to the maintenance database.
    const ::zelq::connection_params admin = params_for(QString::fromUtf8(texts::MAINTENANCE_DATABASE));
    create_job_.start(
        [admin, name = database_name.toStdString()](loopshim::JobContext& context) {
            hostlink::GroupHandle handle = hostlink::open_handle(admin, context.group());
            handle->create_database(name, "zelq_template", &context.group());
            handle->disconnect();
        },
        [this, database_name] {
            print_line(QStringLiteral("✓ 数据库 ") + database_name + QStringLiteral(" 创建成功"));
            loopshim::information(this, QStringLiteral("成功"),
                                  QStringLiteral("数据库 '") + database_name + QStringLiteral("' 创建成功！"));
            // The list is refilled only on success; after a failure it stays as it was.
            refresh_database_list();
            show_status_for(QStringLiteral("数据库创建完成"), kSuccessStatusMs);
        },
        [this](const loopshim::JobFailure& failure) {
            print_line(QStringLiteral("✗ 创建数据库失败: ") + single_line(failure.message));
            loopshim::critical(this, QStringLiteral("创建失败"),
                               QStringLiteral("创建数据库时出错:\n\n") + failure.message);
            show_status_for(QStringLiteral("数据库创建失败"), kFailureStatusMs);
        },
        /*sever_previous=*/false);
}

void HelmframeWindow::refresh_database_list() {
    shelfview->refresh_database_list();
}

void HelmframeWindow::on_delete_database_requested(const QString& database_name) {
    run_drop_request(database_name, /*is_reset=*/false);
}

void HelmframeWindow::on_reset_database_requested(const QString& database_name) {
    run_drop_request(database_name, /*is_reset=*/true);
}

// Both requests share this path; is_reset only chooses the word, the dialog mode and the failure
// texts.
void HelmframeWindow::run_drop_request(const QString& database_name, bool is_reset) {
    const QString word = is_reset ? QStringLiteral("重置") : QStringLiteral("删除");
    print_line(QStringLiteral("准备") + word + QStringLiteral("数据库: ") + database_name);
    // The database the connection and the workspace are actually on.
    if (current_database && *current_database == database_name) {
        loopshim::warning(this, QStringLiteral("无法") + word,
                          QStringLiteral("无法") + word + QStringLiteral("当前正在使用的数据库 '") + database_name +
                              QStringLiteral("'。\n请先切换到其他数据库后再进行") + word + QStringLiteral("操作。"));
        // The request is refused before any dialog is built, so the window's connection and
        // workspace keep their database.
        return;
    }
    try {
        // The dialog receives the window's login and opens its own maintenance connections for the
        // work.
        DeleteDatabaseDialog dialog(database_name, connection_params,
                                    is_reset ? QStringLiteral("reset") : QStringLiteral("delete"), this);
        // This call returns once the dialog closes; the dialog does the drop itself, so Accepted
        // means the work succeeded.
        const int result = loopshim::exec_dialog(dialog);
        if (result == QDialog::Accepted) {
            print_line(QStringLiteral("数据库 ") + database_name + " " + word + QStringLiteral("操作完成"));
            refresh_database_list();
            show_status_for(QStringLiteral("数据库") + word + QStringLiteral("完成"), kSuccessStatusMs);
        } else if (dialog.operation_failure()) {
            // The dialog showed the failure; it must not pass for a cancellation, and the list
            // must show what is left (a reset may have dropped the database).
            print_line(QStringLiteral("✗ ") + word + QStringLiteral("数据库失败: ") +
                       single_line(*dialog.operation_failure()));
            // Only a reset that dropped the database but failed to re-create it gets a second box
            // here; other failures were shown by the dialog alone.
            if (dialog.dropped_without_success()) {
                loopshim::critical(this, word + QStringLiteral("失败"),
                                   QStringLiteral("数据库 '") + database_name +
                                       QStringLiteral("' 已被删除，但未能从模板重新创建:\n\n") +
                                       *dialog.operation_failure());
            }
            refresh_database_list();
            show_status_for(QStringLiteral("操作失败"), kFailureStatusMs);
        } else {
            print_line(QStringLiteral("用户取消") + word + QStringLiteral("数据库: ") + database_name);
        }
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        print_line(QStringLiteral("✗ ") + word + QStringLiteral("数据库对话框创建失败: ") + single_line(message));
        loopshim::critical(this, QStringLiteral("操作失败"),
                           QStringLiteral("创建") + word + QStringLiteral("对话框时出错:\n\n") + message);
        show_status_for(QStringLiteral("操作失败"), kFailureStatusMs);
    }
}

}  // namespace zelq::helmframe
