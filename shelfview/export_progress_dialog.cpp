/*
 * Shows the progress of one export. Each of the four signals is connected to its own slot on this
 * same object, so an emit from the run's thread is queued into the dialog's thread. on_progress
 * hands each record to apply_progress with the dialog's own state_, which is what total_chunks and
 * completed_chunks report.
 */
#include "export_progress_dialog.h"

#include "progress_widgets.h"
#include "text_helpers.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

namespace zelq::shelfview {

void register_export_record_types() {
    // Queued connections copy their arguments through the meta-type system, so both record types
    // must be registered before a cross-thread emit. The constructor calls this every time, and
    // repeated registration is harmless.
    qRegisterMetaType<zelq::bundlesave::export_progress_info>();
    qRegisterMetaType<zelq::bundlesave::export_result>();
}

ExportProgressDialog::ExportProgressDialog(const QString& database_name, const export_params& params, QWidget* parent)
    : QDialog(parent) {
    register_export_record_types();
    setWindowTitle(QStringLiteral("导出进度 - ") + database_name);
    resize(560, 420);
    const progress_widgets widgets = build_progress_widgets(
        *this, QStringLiteral("数据库: ") + database_name + QStringLiteral("\n时间: ") +
                   export_time_text(params.start) + QStringLiteral(" ~ ") + export_time_text(params.end) +
                   QStringLiteral("\n输出: ") + params.output_dir);
    summary_label = widgets.summary;
    progress = widgets.progress;
    detail = widgets.detail;
    close_btn = widgets.close_btn;
    // The 0 to 100 range matches the bar values that apply_progress produces.
    progress->setRange(0, 100);
    progress->setValue(0);

    connect(this, &ExportProgressDialog::progress_signal, this, &ExportProgressDialog::on_progress);
    connect(this, &ExportProgressDialog::finished_signal, this, &ExportProgressDialog::on_finished);
    connect(this, &ExportProgressDialog::error_signal, this, &ExportProgressDialog::on_error);
    connect(this, &ExportProgressDialog::append_signal, this, &ExportProgressDialog::append);
}

void ExportProgressDialog::append(const QString& text) {
    append_log_line(*detail, text);
}

void ExportProgressDialog::on_progress(const zelq::bundlesave::export_progress_info& record) {
    const export_progress_step step = apply_progress(record, state_);
    if (step.line) {
        append(*step.line);
    }
    if (step.bar) {
        progress->setValue(*step.bar);
    }
    // Only the completed and error stages set ended. Otherwise the button waits for on_finished or
    // on_error.
    if (step.ended) {
        close_btn->setEnabled(true);
    }
}

void ExportProgressDialog::on_finished(const zelq::bundlesave::export_result& record) {
    // Only a status of exactly "success" counts. Any other status shows the message flattened to
    // one line, or nothing after the prefix when there is no message.
    if (record.status == "success") {
        append(QStringLiteral("成功: ") + QString::fromStdString(record.final_zip_path));
    } else {
        append(QStringLiteral("失败: ") +
               QString::fromStdString(zelq::single_line_text(record.message.value_or(std::string()))));
    }
    close_btn->setEnabled(true);
}

void ExportProgressDialog::on_error(const QString& text) {
    append(QStringLiteral("导出线程异常: ") + text);
    // A thread failure fills the bar, so the view reads as ended whatever stage it had reached.
    progress->setValue(100);
    close_btn->setEnabled(true);
}

}  // namespace zelq::shelfview
