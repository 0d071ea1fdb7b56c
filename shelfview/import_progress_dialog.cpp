/*
 * Shows the progress of one create-and-import run in a dialog. The dialog builds the shared
 * progress widgets and starts the bar in busy mode. It routes its own signals to slots that append
 * to the log. The run's thread emits these signals, and since the dialog lives on the GUI thread,
 * Qt delivers them queued. An error, or the "completed" stage, turns the bar into a full one and
 * enables the close button.
 */
#include "import_progress_dialog.h"

#include "progress_widgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

namespace zelq::shelfview {

ImportProgressDialog::ImportProgressDialog(import_params params, QWidget* parent)
    : QDialog(parent), params(std::move(params)) {
    const QString database_name = QString::fromStdString(this->params.database_name);
    setWindowTitle(QStringLiteral("导入进度 - ") + database_name);
    resize(580, 430);
    const progress_widgets widgets =
        build_progress_widgets(*this, QStringLiteral("数据库: ") + database_name + QStringLiteral("\n文件: ") +
                                          QString::fromStdString(file_name_part(this->params.zip_file)));
    summary = widgets.summary;
    progress = widgets.progress;
    detail = widgets.detail;
    close_btn = widgets.close_btn;
    // A range of 0..0 makes QProgressBar show a busy indicator instead of a percentage.
    progress->setRange(0, 0);

    connect(this, &ImportProgressDialog::append_signal, this, &ImportProgressDialog::append);
    connect(this, &ImportProgressDialog::error_signal, this, &ImportProgressDialog::on_error);
    connect(this, &ImportProgressDialog::stage_signal, this, &ImportProgressDialog::on_stage);
}

void ImportProgressDialog::append(const QString& text) {
    append_log_line(*detail, text);
}

void ImportProgressDialog::end_bar() {
    // Leaving busy mode: a 0..1 range set to its maximum shows a full bar.
    progress->setRange(0, 1);
    progress->setValue(progress->maximum());
    close_btn->setEnabled(true);
}

void ImportProgressDialog::on_error(const QString& msg) {
    append(QStringLiteral("错误: ") + msg);
    end_bar();
}

// Each known stage becomes one log line. Any other name is ignored, and only "completed" ends the
// bar.
void ImportProgressDialog::on_stage(const QVariantMap& info) {
    const QString stage = info.value(QStringLiteral("stage")).toString();
    if (stage == QLatin1String("creating_db")) {
        append(QStringLiteral("创建数据库..."));
    } else if (stage == QLatin1String("validating_package")) {
        append(QStringLiteral("验证导出包..."));
    } else if (stage == QLatin1String("connecting_new_db")) {
        append(QStringLiteral("连接新数据库..."));
    } else if (stage == QLatin1String("importing")) {
        append(QStringLiteral("开始导入数据..."));
    } else if (stage == QLatin1String("completed")) {
        append(QStringLiteral("导入完成"));
        end_bar();
    }
}

}  // namespace zelq::shelfview
