#pragma once

#include "connection_params.h"
#include "delete_dialog_mode.h"
#include "postgresql_connection.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QDialogButtonBox;
class QLineEdit;
class QTextEdit;

namespace zelq::helmframe {

// Typed confirmation of deleting or resetting a database (reset: drop, then create again from
// zelq_template). Lists the other sessions while it is built, enables Ok only while the keyword
// is typed exactly, asks a last question and then does the work itself on short-lived
// administrative connections to "postgres". Accepted only after the work succeeded.
// GUI thread only; the server calls block it (each connect at most 10 s).
class DeleteDatabaseDialog : public QDialog {
    Q_OBJECT

public:
    DeleteDatabaseDialog(const QString& database_name, const ::zelq::connection_params& params,
                         const QString& operation_type = QStringLiteral("delete"), QWidget* parent = nullptr);
    ~DeleteDatabaseDialog() override;

    void setup_ui();
    // Fills connection_info and connection_text; reports its failures itself.
    void load_connection_info();
    void set_connection_info(const std::vector<hostlink::active_connection>& connections);
    // Drops (and for a reset creates again); reports the outcome and accepts on success.
    void perform_deletion(bool is_reset = false);
    // Closes and forgets admin_connection, if any.
    void cleanup();

    // The failure of the last attempted operation (none when none failed); whether a drop was
    // done although the dialog was not accepted (a reset whose re-creation failed).
    const std::optional<QString>& operation_failure() const { return operation_failure_; }
    bool dropped_without_success() const { return dropped_without_success_; }

    const QString database_name;
    const ::zelq::connection_params connection_params;
    const QString operation_type;
    std::vector<hostlink::active_connection> connection_info;
    std::unique_ptr<hostlink::PostgreSQLConnection> admin_connection;

    QTextEdit* connection_text = nullptr;
    QLineEdit* confirm_edit = nullptr;
    QDialogButtonBox* button_box = nullptr;

public slots:
    void validate_input();
    void accept_operation();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Builds and connects admin_connection; `false_message` when connect reports false.
    void open_admin_connection(const char* false_message);
    // The session count read again just before the drop; false when the operator then stops.
    bool confirm_sessions_unchanged();

    DeleteDialogMode mode_;
    std::optional<QString> operation_failure_;
    bool dropped_without_success_ = false;
};

}  // namespace zelq::helmframe
