// The export and create-and-import flows of the list panel: dialogs, confirmation, progress
// dialog and background run.
#include "create_and_import_dialog.h"
#include "export_database_dialog.h"
#include "export_progress_dialog.h"
#include "import_progress_dialog.h"
#include "line_sink.h"
#include "loopshim.h"
#include "message_boxes.h"
#include "shelfview.h"
#include "shelfview_texts.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>

namespace zelq::shelfview {

namespace {

// The summary is written as compact JSON and parsed back with QJsonDocument so it can travel in a
// QVariantMap. Without a summary the record holds only "stage".
QVariantMap stage_record(const QString& stage, const std::optional<zelq::JsonObject>& summary) {
    QVariantMap record{{QStringLiteral("stage"), stage}};
    if (summary) {
        const std::string text = zelq::write_json_compact(zelq::JsonValue(*summary));
        record.insert(QStringLiteral("summary"), QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant());
    }
    return record;
}

// A line of a run for its progress dialog (on the GUI thread, while the dialog lives). Once the
// run is being stopped (the window closes, the dialog goes with it) the line also goes to the
// console, so that what the stop left is said.
template <class Dialog>
std::function<void(const QString&)> run_line(loopshim::JobContext& context, const QPointer<Dialog>& target,
                                             void (Dialog::*signal)(const QString&)) {
    // The returned function is called on the run's thread and keeps a reference to its context, so
    // it must not outlive the run. The QPointer is tested only inside the posted call, on the GUI
    // thread, because the dialog may have been deleted by then.
    return [&context, target, signal](const QString& text) {
        if (context.cancelled()) {
            zelq::print_output_line(text.toStdString());
        }
        context.post([target, signal, text] {
            if (target) {
                emit(target->*signal)(text);
            }
        });
    };
}

}  // namespace

zelq::connection_params Shelfview::run_login() const {
    // Before set_connection_params the runs get the default-constructed parameters.
    return connection_params_.value_or(zelq::connection_params{});
}

void Shelfview::show_export_dialog(const QString& database_name) {
    ExportDatabaseDialog dialog(database_name, this);
    if (loopshim::exec_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    const export_params params = dialog.get_params();
    // Only a chosen export name gives a package path to test in advance; without one no overwrite
    // question is asked.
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
    // Parented to the panel and not deleted here; wind_down_background_work finds it as a direct
    // child.
    auto* dialog = new ExportProgressDialog(database_name, params, this);
    dialog->show();
    const QPointer<ExportProgressDialog> target(dialog);
    // The login is copied with its database replaced by the export target and captured by value
    // into the run.
    const zelq::connection_params login = zelq::with_database(run_login(), database_name.toStdString());
    runs_.start(
        [target, login, params](loopshim::JobContext& context) {
            export_callbacks callbacks;
            callbacks.progress = [&context, target](const zelq::bundlesave::export_progress_info& info) {
                context.post([target, info] {
                    if (target) {
                        emit target->progress_signal(info);
                    }
                });
            };
            callbacks.finished = [&context, target](const zelq::bundlesave::export_result& result) {
                context.post([target, result] {
                    if (target) {
                        emit target->finished_signal(result);
                    }
                });
            };
            callbacks.error = run_line(context, target, &ExportProgressDialog::error_signal);
            callbacks.append = run_line(context, target, &ExportProgressDialog::append_signal);
            // Handing over the cancel group lets a stop end the export's waits on its connections.
            run_export(login, params, callbacks, context.group());
        },
        [] {}, [](const loopshim::JobFailure&) {});
}

void Shelfview::show_create_and_import_dialog() {
    // The stored parameters are passed as they are; the import login comes from the dialog's
    // params, not from run_login.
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
    const QPointer<ImportProgressDialog> target(dialog);
    runs_.start(
        [target, params](loopshim::JobContext& context) {
            import_callbacks callbacks;
            callbacks.append = run_line(context, target, &ImportProgressDialog::append_signal);
            callbacks.error = run_line(context, target, &ImportProgressDialog::error_signal);
            callbacks.stage = [&context, target](const QString& stage, const std::optional<zelq::JsonObject>& summary) {
                // The record is built on the run's thread and moved into the posted call, so only
                // the finished map crosses to the GUI thread.
                context.post([target, record = stage_record(stage, summary)] {
                    if (target) {
                        emit target->stage_signal(record);
                    }
                });
            };
            run_import(params, callbacks, context.group());
        },
        [] {}, [](const loopshim::JobFailure&) {});
}

}  // namespace zelq::shelfview
