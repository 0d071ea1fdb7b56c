#pragma once

#include "export_progress.h"
#include "export_records.h"
#include "export_run.h"

#include <QDialog>
#include <QMetaType>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

Q_DECLARE_METATYPE(zelq::bundlesave::export_progress_info)
Q_DECLARE_METATYPE(zelq::bundlesave::export_result)

namespace zelq::shelfview {

// Follows one export run: a log, a bar moved by the run's stages and chunks, and a close button
// enabled when the run has ended. GUI thread only; the run reaches it only through its signals
// (queued). Closing only hides it.
class ExportProgressDialog : public QDialog {
    Q_OBJECT

public:
    ExportProgressDialog(const QString& database_name, const export_params& params, QWidget* parent = nullptr);

    std::int64_t total_chunks() const { return state_.total_chunks; }
    std::int64_t completed_chunks() const { return state_.completed_chunks; }

    QLabel* summary_label = nullptr;
    QProgressBar* progress = nullptr;
    QTextEdit* detail = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    void progress_signal(const zelq::bundlesave::export_progress_info& record);
    void finished_signal(const zelq::bundlesave::export_result& record);
    void error_signal(const QString& text);
    void append_signal(const QString& text);

public slots:
    void append(const QString& text);
    void on_progress(const zelq::bundlesave::export_progress_info& record);
    void on_finished(const zelq::bundlesave::export_result& record);
    void on_error(const QString& text);

private:
    export_progress_state state_;
};

// Registers the record types for queued signals (once; any thread).
void register_export_record_types();

}  // namespace zelq::shelfview
