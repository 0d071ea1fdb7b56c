#pragma once

#include "export_run.h"

#include <QDialog>
#include <QString>

#include <optional>

class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace zelq::shelfview {

// Chooses the time range, output folder and package name of one export. GUI thread only.
class ExportDatabaseDialog : public QDialog {
    Q_OBJECT

public:
    explicit ExportDatabaseDialog(QString database_name, QWidget* parent = nullptr);

    // The record read afresh from the widgets.
    export_params get_params() const;

    // The name made safe for a file name; none when nothing is left.
    static std::optional<QString> _sanitize_name(const QString& name);

    const QString database_name;
    QDateTimeEdit* start_edit = nullptr;
    QDateTimeEdit* end_edit = nullptr;
    QLineEdit* output_edit = nullptr;
    QLineEdit* name_edit = nullptr;
    QLabel* info_label = nullptr;
    QDialogButtonBox* buttons = nullptr;

public slots:
    void browse_dir();
    void validate_and_accept();

private:
    void setup_ui();
};

}  // namespace zelq::shelfview
