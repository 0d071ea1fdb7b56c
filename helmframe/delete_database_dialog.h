#pragma once

#include "background_job.h"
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
// zelq_template). Shows "正在获取连接信息..." and lists the other sessions once a background job
// has read them, enables Ok only while the keyword is typed exactly, asks a last question and
// then does the work itself on short-lived administrative connections to "postgres", each in a
// background job. Accepted only after the work succeeded.
// GUI thread only; it never waits on the server. While the drop runs, Ok and Cancel are disabled
// and closing is refused (a drop is not abandoned half-way); closing while the session list
// loads severs that job.
class DeleteDatabaseDialog : public QDialog {
    Q_OBJECT

public:
    DeleteDatabaseDialog(const QString& database_name, const ::zelq::connection_params& params,
                         const QString& operation_type = QStringLiteral("delete"), QWidget* parent = nullptr);
    ~DeleteDatabaseDialog() override;

    void setup_ui();
    // Starts reading the sessions; fills connection_info and connection_text when they come,
    // reports its failures itself.
    void load_connection_info();
    void set_connection_info(const std::vector<hostlink::active_connection>& connections);
    // Reads the sessions again, then drops (and for a reset creates again) in the background;
    // reports the outcome and accepts on success.
    void perform_deletion(bool is_reset = false);
    // Stops the session list's job (severing its connection).
    void cleanup();
    // Whether a job of the dialog is under way.
    bool busy() const { return sessions_job_.running() || drop_job_.running(); }

    // The failure of the last attempted operation (none when none failed); whether a drop was
    // done although the dialog was not accepted (a reset whose re-creation failed).
    const std::optional<QString>& operation_failure() const { return operation_failure_; }
    bool dropped_without_success() const { return dropped_without_success_; }

    const QString database_name;
    const ::zelq::connection_params connection_params;
    const QString operation_type;
    std::vector<hostlink::active_connection> connection_info;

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
    // The login record on the maintenance database.
    ::zelq::connection_params admin_params() const;
    // With the sessions read again just before the drop: false when the count changed and the
    // operator then stops.
    bool confirm_sessions_unchanged(const std::vector<hostlink::active_connection>& now);
    void start_drop(bool is_reset);
    void report_failure(const QString& message);
    // Ok and Cancel follow the keyword and whether a drop runs.
    void set_working(bool working);

    DeleteDialogMode mode_;
    std::optional<QString> operation_failure_;
    bool dropped_without_success_ = false;
    bool dropping_ = false;
    loopshim::BackgroundJob sessions_job_{this};
    loopshim::BackgroundJob drop_job_{this};
};

}  // namespace zelq::helmframe
