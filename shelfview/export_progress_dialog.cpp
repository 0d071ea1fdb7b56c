#include "export_progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace zelq::shelfview {

void register_export_record_types() {
    qRegisterMetaType<bundlesave::export_progress_info>();
    qRegisterMetaType<bundlesave::export_result>();
}

ExportProgressDialog::ExportProgressDialog(const QString& database_name, const export_params& params, QWidget* parent)
    : QDialog(parent) {
    register_export_record_types();
    setWindowTitle(QStringLiteral("导出进度 - ") + database_name);
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);

    summary_label = new QLabel(this);
    summary_label->setWordWrap(true);
    summary_label->setText(QStringLiteral("数据库: ") + database_name + QStringLiteral("\n时间: ") +
                           export_time_text(params.start) + QStringLiteral(" ~ ") + export_time_text(params.end) +
                           QStringLiteral("\n输出: ") + params.output_dir);
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    detail = new QTextEdit(this);
    detail->setReadOnly(true);
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    close_btn->setEnabled(false);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);

    layout->addWidget(summary_label);
    layout->addWidget(progress);
    layout->addWidget(detail);
    layout->addWidget(close_btn);

    connect(this, &ExportProgressDialog::progress_signal, this, &ExportProgressDialog::on_progress);
    connect(this, &ExportProgressDialog::finished_signal, this, &ExportProgressDialog::on_finished);
    connect(this, &ExportProgressDialog::error_signal, this, &ExportProgressDialog::on_error);
    connect(this, &ExportProgressDialog::append_signal, this, &ExportProgressDialog::append);
}

void ExportProgressDialog::append(const QString& text) {
    detail->append(text);
    detail->ensureCursorVisible();
}

void ExportProgressDialog::on_progress(const bundlesave::export_progress_info& record) {
    const export_progress_step step = apply_progress(record, state_);
    if (step.line) {
        append(*step.line);
    }
    if (step.bar) {
        progress->setValue(*step.bar);
    }
    if (step.ended) {
        close_btn->setEnabled(true);
    }
}

void ExportProgressDialog::on_finished(const bundlesave::export_result& record) {
    if (record.status == "success") {
        append(QStringLiteral("成功: ") + QString::fromStdString(record.final_zip_path));
    } else {
        append(QStringLiteral("失败: ") + QString::fromStdString(record.message.value_or(std::string())));
    }
    close_btn->setEnabled(true);
}

void ExportProgressDialog::on_error(const QString& text) {
    append(QStringLiteral("导出线程异常: ") + text);
    progress->setValue(100);
    close_btn->setEnabled(true);
}

}  // namespace zelq::shelfview
