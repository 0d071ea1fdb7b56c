#pragma once

#include "background_job.h"
#include "connection_params.h"
#include "postgresql_connection.h"
#include "pq_connect.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QTimer;

namespace zelq::shelfview {
class Shelfview;
}
namespace zelq::sheafpanel {
class ZELQMultiTableWidget;
}

namespace zelq::helmframe {

// The application's main window: the database list on the left, the workspace of the open
// database on the right, a status bar; the one long-lived connection to the open database and
// the 90-second monitor that keeps it alive; the create, delete and reset requests of the list.
//
// GUI thread only; it never waits on the server. Opening the long-lived connection (switch and
// the monitor's reconnect), the monitor's probe, create and the list refill run as background
// jobs (loopshim::BackgroundJob): the newest switch wins, a result about a handle that has been
// replaced since is dropped. The long-lived connection is enrolled in a cancel group of its own:
// replacing it or closing the window severs it first, so nothing that waits on it holds up the
// window; the old handle is then closed off the GUI thread.
class HelmframeWindow : public QMainWindow {
    Q_OBJECT

public:
    HelmframeWindow(const ::zelq::connection_params& params, const QStringList& databases);
    ~HelmframeWindow() override;

    void setup_ui();
    void setup_status_bar();
    void initialize_database_connection();
    // The list panel's refill (one background job of the panel).
    void refresh_database_list();
    // Opens a handle on `params`' database in the background; only when it is connected does it
    // replace (and retire) the one held, then `done` runs. A failure is printed and handed to
    // `failed`, leaving the held one in place. A newer call supersedes a running one.
    void establish_long_connection(const ::zelq::connection_params& params, std::function<void()> done,
                                   std::function<void(const QString&)> failed);
    void start_connection_monitor();
    void update_global_status(const QString& message);
    // Whether no switch, reconnect, probe, create or list refill is under way.
    bool idle() const;

    const ::zelq::connection_params connection_params;
    const QStringList available_databases;
    // The database the long-lived connection and the workspace are on (none before the first
    // successful switch).
    std::optional<QString> current_database;
    std::shared_ptr<hostlink::PostgreSQLConnection> pg_connection;
    std::unique_ptr<QTimer> connection_timer;
    shelfview::Shelfview* shelfview = nullptr;
    sheafpanel::ZELQMultiTableWidget* multi_table_widget = nullptr;
    QLabel* status_database_label = nullptr;
    QLabel* status_loading_label = nullptr;

public slots:
    void on_database_selected(const QString& database_name);
    void on_create_database_requested(const QString& database_name);
    void on_delete_database_requested(const QString& database_name);
    void on_reset_database_requested(const QString& database_name);
    void check_connection_status();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The login record with `database` replaced.
    ::zelq::connection_params params_for(const QString& database_name) const;
    // "host:port" of the login record.
    QString server_address() const;
    void on_probe_finished(quint64 token, const QString& failure);
    // Hands the held handle (if any) to the retire job: severed now, closed off the GUI thread.
    void retire_long_connection();
    // "当前数据库: host:port/name".
    void show_current_database();
    // Switches in the background; `then` runs after the switch's last line, on success or failure.
    void switch_database(const QString& database_name, std::function<void()> then);
    // Delete and reset share everything but their texts.
    void run_drop_request(const QString& database_name, bool is_reset);
    // The right-hand status text, cleared after `clear_after_ms`.
    void show_status_for(const QString& text, int clear_after_ms);

    // Counts the handles opened; a probe result carries the count of the handle it probed.
    quint64 handle_generation_ = 0;
    // The long-lived connection's membership in its own group.
    std::shared_ptr<CancelGroup> connection_group_;
    // The group of the connect under way, if any.
    std::shared_ptr<CancelGroup> connecting_group_;
    CancelGroup::Enrolment connection_enrolment_;
    loopshim::BackgroundJob connect_job_{this};
    loopshim::BackgroundJob probe_job_{this};
    loopshim::BackgroundJob create_job_{this};
    loopshim::BackgroundJob retire_job_{this};
};

}  // namespace zelq::helmframe
