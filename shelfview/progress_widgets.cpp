/*
 * Builds the common layout of both progress dialogs and appends log lines to it. Every widget is
 * parented to the dialog, which owns and deletes it.
 */
#include "progress_widgets.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace zelq::shelfview {

progress_widgets build_progress_widgets(QDialog& dialog, const QString& summary_text) {
    auto* layout = new QVBoxLayout(&dialog);
    progress_widgets widgets;
    widgets.summary = new QLabel(summary_text, &dialog);
    widgets.summary->setWordWrap(true);
    widgets.progress = new QProgressBar(&dialog);
    widgets.detail = new QTextEdit(&dialog);
    widgets.detail->setReadOnly(true);
    widgets.close_btn = new QPushButton(QStringLiteral("关闭"), &dialog);
    // Disabled until the dialog ends its bar.
    widgets.close_btn->setEnabled(false);
    QObject::connect(widgets.close_btn, &QPushButton::clicked, &dialog, &QDialog::close);
    layout->addWidget(widgets.summary);
    layout->addWidget(widgets.progress);
    layout->addWidget(widgets.detail);
    layout->addWidget(widgets.close_btn);
    return widgets;
}

void append_log_line(QTextEdit& detail, const QString& text) {
    detail.append(text);
    // Scrolls so the newest line stays visible.
    detail.ensureCursorVisible();
}

}  // namespace zelq::shelfview
