#pragma once

#include "export_progress_dialog.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace zelq::shelfview {

// What a background run emits. It lives on the GUI thread and is connected queued to the
// signals of the run's progress dialog, so the run never holds the dialog: when the dialog is
// gone, the emissions reach nobody. Emitted from the run's threads only.
class RunChannel : public QObject {
    Q_OBJECT

signals:
    void export_progress(const zelq::bundlesave::export_progress_info& record);
    void export_finished(const zelq::bundlesave::export_result& record);
    void stage(const QVariantMap& info);
    void error(const QString& text);
    void append(const QString& text);
};

// A channel deleted on the GUI thread (deleteLater) when the last holder lets go.
std::shared_ptr<RunChannel> make_run_channel();

}  // namespace zelq::shelfview
