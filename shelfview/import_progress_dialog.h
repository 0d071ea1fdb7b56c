#pragma once

#include "import_run.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace zelq::shelfview {

// Follows one create-and-import run: a busy bar while it works, the log of every line the run,
// the validation and the import write, and a close button enabled when the run has ended. GUI
// thread only; the run reaches it only through its signals (queued). Closing only hides it.
class ImportProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit ImportProgressDialog(import_params params, QWidget* parent = nullptr);

    const import_params params;
    QLabel* summary = nullptr;
    QProgressBar* progress = nullptr;
    QTextEdit* detail = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    void append_signal(const QString& text);
    void error_signal(const QString& message);
    void stage_signal(const QVariantMap& info);

public slots:
    void append(const QString& text);
    void on_error(const QString& msg);
    void on_stage(const QVariantMap& info);

private:
    void end_bar();
};

}  // namespace zelq::shelfview
