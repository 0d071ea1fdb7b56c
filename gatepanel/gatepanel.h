#pragma once

#include "background_job.h"
#include "connection_params.h"

#include <QDialog>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// 数据库登录对话框: server address, port, user and password; test them, connect, and hand the
// caller the login record and the managed databases (get_result()).
//
// GUI thread only. Each test or connect is a background job (run_connection_test); only the
// latest run's outcome is used (an older one is severed and dropped, one arriving after the
// dialog ended is dropped). The destructor severs a run still working and joins it.
namespace zelq::gatepanel {

class Gatepanel : public QDialog {
    Q_OBJECT

public:
    explicit Gatepanel(QWidget* parent = nullptr, bool standalone = false);
    ~Gatepanel() override;

    // A new record from the fields: host and user trimmed ("localhost" / "postgres" when
    // blank), the password as typed, database "postgres".
    zelq::connection_params get_connection_params() const;
    // Loading: the four fields and the test and connect buttons disabled, the busy bar and
    // `message` shown. Editing: all enabled, the bar hidden, the status text left as it is.
    void set_loading_state(bool loading, const QString& message = {});
    // (login record, managed databases) after a successful connect; (none, empty) otherwise.
    std::pair<std::optional<zelq::connection_params>, QStringList> get_result() const;

    // Fills the fields from the settings store (nothing without a saved `host`).
    void load_saved_settings();
    // With "remember" checked writes host, port, user, remember, auto_connect; else empties
    // the store. Never the password.
    void save_settings();

    // Widgets, built by setup_ui().
    QLineEdit* host_edit = nullptr;
    QSpinBox* port_spin = nullptr;
    QLineEdit* user_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QCheckBox* remember_checkbox = nullptr;
    QCheckBox* auto_connect_checkbox = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* test_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* connect_btn = nullptr;

public slots:
    void test_connection();
    void test_and_connect();
    void on_test_completed(bool success, const QString& message, const QStringList& databases);
    void on_connect_completed(bool success, const QString& message, const QStringList& databases);
    // Ends the dialog; an unfinished run's outcome is then dropped and the form is editable.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    using completion_slot = void (Gatepanel::*)(bool, const QString&, const QStringList&);

    void setup_ui();
    void build_form();
    void build_options();
    void build_buttons();
    // The empty-password refusal: one warning box, focus to the password field.
    bool refuse_empty_password(const zelq::connection_params& params);
    // Starts a run of `params` whose outcome goes to `completion` (if still the latest run).
    void start_run(const zelq::connection_params& params, const QString& loading_message,
                   completion_slot completion);
    void show_failure(const QString& message);
    // Shows `text` in the status label; the window grows taller when the wrapped text needs it.
    void show_status(const QString& text);

    std::optional<zelq::connection_params> connection_params_;
    QStringList available_databases_;
    QSettings settings;
    // Outcomes carry the number of their run; only the latest run's is used.
    quint64 run_generation_ = 0;
    loopshim::BackgroundJob test_job_{this};
    bool loading_ = false;
    bool standalone;
    // Set when the password field's Return started a connect, so that the same key press,
    // passed on to the dialog, does not start (or refuse) a second time.
    bool return_handled_by_field_ = false;
};

}  // namespace zelq::gatepanel
