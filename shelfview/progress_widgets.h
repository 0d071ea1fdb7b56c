#pragma once

#include <QString>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace zelq::shelfview {

// The widgets both progress dialogs show, top to bottom: a summary, a bar, the log and a
// close button (disabled; it closes the dialog).
struct progress_widgets {
    QLabel* summary = nullptr;
    QProgressBar* progress = nullptr;
    QTextEdit* detail = nullptr;
    QPushButton* close_btn = nullptr;
};

// Builds them in a vertical layout on `dialog`.
progress_widgets build_progress_widgets(QDialog& dialog, const QString& summary_text);

// Appends `text` to the log as a new paragraph and keeps the newest line in view.
void append_log_line(QTextEdit& detail, const QString& text);

}  // namespace zelq::shelfview
