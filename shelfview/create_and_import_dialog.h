#pragma once

#include "connection_params.h"
#include "import_run.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

namespace zelq::shelfview {

// Collects the name of the new database, the file to import and the import options. Creates
// and imports nothing. GUI thread only.
class CreateAndImportDialog : public QDialog {
    Q_OBJECT

public:
    // `connection_params`: the list panel's login fields, none before the panel got them.
    CreateAndImportDialog(QStringList existing_names,
                          std::optional<zelq::connection_params> connection_params,
                          QWidget* parent = nullptr);

    // The record read afresh from the widgets (no checks).
    import_params get_params() const;

    const QStringList existing_names;
    const std::optional<zelq::connection_params> connection_params;
    QLineEdit* name_edit = nullptr;
    QLineEdit* file_edit = nullptr;
    QCheckBox* clear_cfg_cb = nullptr;
    QCheckBox* clear_ts_cb = nullptr;
    QSpinBox* batch_spin = nullptr;
    QDialogButtonBox* button_box = nullptr;

public slots:
    void browse_file();
    void accept_dialog();

private:
    void setup_ui();
};

}  // namespace zelq::shelfview
