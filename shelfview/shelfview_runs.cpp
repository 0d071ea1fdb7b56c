// The export and create-and-import flows of the list panel: dialogs, confirmation, progress
// dialog and background run.
#include "create_and_import_dialog.h"
#include "export_database_dialog.h"
#include "export_progress_dialog.h"
#include "import_progress_dialog.h"
#include "loopshim.h"
#include "message_boxes.h"
#include "run_channel.h"
#include "shelfview.h"
#include "shelfview_texts.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace zelq::shelfview {

namespace {

QVariantMap stage_record(const QString& stage, const std::optional<zelq::JsonObject>& summary) {
    QVariantMap record{{QStringLiteral("stage"), stage}};
    if (summary) {
        const std::string text = zelq::write_json_compact(zelq::JsonValue(*summary));
        record.insert(QStringLiteral("summary"), QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant());
    }
    return record;
}

}  // namespace

zelq::connection_params Shelfview::run_login() const {
    return connection_params_.value_or(zelq::connection_params{});
}

void Shelfview::show_export_dialog(const QString& database_name) {
    ExportDatabaseDialog dialog(database_name, this);
    if (loopshim::exec_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    const export_params params = dialog.get_params();
    if (params.export_name) {
        const QString path =
            QString::fromStdString(package_path(params.output_dir.toStdString(), params.export_name->toStdString()));
        if (QFileInfo::exists(path) &&
            loopshim::question(this, QStringLiteral("文件已存在"),
                               QStringLiteral("导出文件已存在:\n") + path + QStringLiteral("\n是否覆盖?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
    }
    const QString text = QStringLiteral("确定要导出数据库 '") + database_name +
                         QStringLiteral("' 的数据吗?\n时间范围: ") + export_time_text(params.start) +
                         QStringLiteral(" ~ ") + export_time_text(params.end) + QStringLiteral("\n输出目录: ") +
                         params.output_dir;
    if (loopshim::question(this, QStringLiteral("确认导出"), text, QMessageBox::Yes | QMessageBox::No) ==
        QMessageBox::Yes) {
        start_export(database_name, params);
    }
}

void Shelfview::start_export(const QString& database_name, const export_params& params) {
    auto* dialog = new ExportProgressDialog(database_name, params, this);
    dialog->show();
    const std::shared_ptr<RunChannel> channel = make_run_channel();
    connect(channel.get(), &RunChannel::export_progress, dialog, &ExportProgressDialog::progress_signal,
            Qt::QueuedConnection);
    connect(channel.get(), &RunChannel::export_finished, dialog, &ExportProgressDialog::finished_signal,
            Qt::QueuedConnection);
    connect(channel.get(), &RunChannel::error, dialog, &ExportProgressDialog::error_signal, Qt::QueuedConnection);
    connect(channel.get(), &RunChannel::append, dialog, &ExportProgressDialog::append_signal, Qt::QueuedConnection);

    const zelq::connection_params login = zelq::with_database(run_login(), database_name.toStdString());
    runs_.start([channel, login, params](zelq::CancelGroup& group) {
        export_callbacks callbacks;
        callbacks.progress = [&channel](const zelq::bundlesave::export_progress_info& info) {
            emit channel->export_progress(info);
        };
        callbacks.finished = [&channel](const zelq::bundlesave::export_result& result) {
            emit channel->export_finished(result);
        };
        callbacks.error = [&channel](const QString& text) { emit channel->error(text); };
        callbacks.append = [&channel](const QString& text) { emit channel->append(text); };
        run_export(login, params, callbacks, group);
    });
}

void Shelfview::show_create_and_import_dialog() {
    CreateAndImportDialog dialog(get_existing_database_names(), connection_params_, this);
    if (loopshim::exec_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    const import_params params = dialog.get_params();
    const QString text = QStringLiteral("确定新建数据库 '") + QString::fromStdString(params.database_name) +
                         QStringLiteral("' 并从文件导入数据吗?\n源文件: ") + QString::fromStdString(params.zip_file);
    if (loopshim::question(this, QStringLiteral("确认导入"), text) == QMessageBox::Yes) {
        start_create_and_import(params);
    }
}

void Shelfview::start_create_and_import(const import_params& params) {
    auto* dialog = new ImportProgressDialog(params, this);
    dialog->show();
    const std::shared_ptr<RunChannel> channel = make_run_channel();
    connect(channel.get(), &RunChannel::append, dialog, &ImportProgressDialog::append_signal, Qt::QueuedConnection);
    connect(channel.get(), &RunChannel::error, dialog, &ImportProgressDialog::error_signal, Qt::QueuedConnection);
    connect(channel.get(), &RunChannel::stage, dialog, &ImportProgressDialog::stage_signal, Qt::QueuedConnection);

    runs_.start([channel, params](zelq::CancelGroup& group) {
        import_callbacks callbacks;
        callbacks.append = [&channel](const QString& text) { emit channel->append(text); };
        callbacks.error = [&channel](const QString& text) { emit channel->error(text); };
        callbacks.stage = [&channel](const QString& stage, const std::optional<zelq::JsonObject>& summary) {
            emit channel->stage(stage_record(stage, summary));
        };
        run_import(params, callbacks, group);
    });
}

}  // namespace zelq::shelfview
